#include "loopback_sockets.h"

namespace test_support {

bool SendAll(Socket s, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = SendSome(s, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SeesEndOfStream(Socket s, int timeoutMs)
{
    char byte;
    return Readable(s, timeoutMs) && ReceiveSome(s, &byte, 1) == 0;
}

}  // namespace test_support
