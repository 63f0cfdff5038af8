#pragma once
// The loopback TCP of device support, and the far end of a connection played on a
// thread of its own that reports to the running test when no connection comes.

#include <functional>
#include <thread>

#include "loopback_sockets.h"

namespace test_support {

/// The far end of one connection: accepts it on a thread of its own, runs `script`
/// on it and closes it. Joined by the destructor.
class LoopbackPeer {
public:
    LoopbackPeer(const LoopbackListener& listener, std::function<void(Socket)> script, int acceptWaitMs = 10000);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

private:
    std::thread m_thread;
};

}  // namespace test_support
