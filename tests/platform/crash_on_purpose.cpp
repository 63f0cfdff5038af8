// Crashes with an access violation, on the main thread or on a second one. The
// Windows test runs it under Wine to show that a crash fails its test: a crash that
// ends in a debugger or with exit code 0 would pass every crashing test unnoticed.

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void Crash()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "thread") == 0)
        std::thread(Crash).join();
    else
        Crash();
    std::puts("still alive after the crash");
    return 0;
}
