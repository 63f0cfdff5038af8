#include "platform/program_lines.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace plat {

namespace {

std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& Sink()
{
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void SayOnStderr(const std::string& line)
{
    // Under the lock, so that a sink being replaced is never called after.
    std::lock_guard<std::mutex> lock(SinkLock());
    if (Sink()) {
        Sink()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void SetStderrSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(SinkLock());
    Sink() = std::move(sink);
}

}  // namespace plat
