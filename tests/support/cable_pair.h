#pragma once
// A network cable the test can pull at its far end: two network namespaces of the test's
// own (`ip netns`), joined by a veth pair, 192.0.2.1 on the near side and 192.0.2.2 on
// the far one. The code under test connects from the near side; a peer listens on the
// far side. Pulling the cable takes the far end's interface down, so the peer neither
// answers nor closes its connection, as a decoder whose power went. Linux and root only
// (network namespaces); where they cannot be made, Why() says so and tests skip.
//
// Threading: a socket belongs to the namespace of the thread that made it, and a
// thread to that of the thread that started it; Near moves the calling thread for as
// long as it lives.

#include <string>

namespace test_support {

class CablePair {
public:
    static constexpr const char* kNearAddress = "192.0.2.1";
    static constexpr const char* kFarAddress = "192.0.2.2";

    CablePair();
    /// Removes both namespaces, the cable with them.
    ~CablePair();
    CablePair(const CablePair&) = delete;
    CablePair& operator=(const CablePair&) = delete;

    bool Ready() const { return m_why.empty(); }
    /// Why there is no cable.
    const std::string& Why() const { return m_why; }

    /// While it lives, the calling thread is in the near namespace: what it connects,
    /// and the threads it starts, are on the near side of the cable.
    class Near {
    public:
        explicit Near(const CablePair& cable);
        ~Near();
        Near(const Near&) = delete;
        Near& operator=(const Near&) = delete;
        bool Entered() const { return m_home >= 0; }

    private:
        int m_home = -1;
    };

    /// A socket listening on kFarAddress, on a port the system chose (`port`); -1 when
    /// none could be made.
    int ListenFar(int& port) const;
    /// The far side's end of the next connection to `listener`; -1 after `timeoutMs`.
    static int Accept(int listener, int timeoutMs);
    /// The far end's interface goes down: nothing crosses the cable any more.
    bool PullCable();

private:
    std::string m_near;
    std::string m_far;
    std::string m_why;
};

}  // namespace test_support

/// Skips the test, saying why, where the cable cannot be laid. `name` is the variable it
/// declares, which no parentheses can hold.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define REQUIRE_CABLE_PAIR(name)                                                                                       \
    test_support::CablePair name;                                                                                      \
    if (!name.Ready())                                                                                                 \
    GTEST_SKIP() << name.Why()
// NOLINTEND(bugprone-macro-parentheses)
