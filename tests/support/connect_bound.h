#pragma once
// A shorter bound on the TCP connect for a test that waits on a peer that never answers:
// without it a test waits for the kernel's SYN retries.

#include "links/tcp_rules.h"

namespace test_support {

/// Shortens the connect bound while it lives.
class ConnectBound {
public:
    explicit ConnectBound(unsigned ms) { SetTcpConnectBoundMs(ms); }
    ~ConnectBound() { SetTcpConnectBoundMs(0); }
    ConnectBound(const ConnectBound&) = delete;
    ConnectBound& operator=(const ConnectBound&) = delete;
};

}  // namespace test_support
