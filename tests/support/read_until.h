#pragma once
// Reading what a peer sends until the test has what it waits for, the stream ends or the
// wait is over: one loop for a descriptor, a socket or whatever else a test reads.

#include <chrono>
#include <cstddef>
#include <string>

namespace test_support {

/// Reads until `enough(bytes)` says so, the stream ends or `waitMs` has passed.
/// `readable(ms)` says whether something (or the stream's end) is there to read within
/// ms; `readSome(buffer, size)` reads it: the count, 0 or less at the end or on failure.
template <typename Readable, typename ReadSome, typename Enough>
std::string ReadUntil(Readable readable, ReadSome readSome, Enough enough, int waitMs)
{
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!enough(bytes) && std::chrono::steady_clock::now() < until) {
        if (!readable(50))
            continue;
        char chunk[16384];
        const auto n = readSome(chunk, sizeof chunk);
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace test_support
