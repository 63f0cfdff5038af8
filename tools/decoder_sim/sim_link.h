#pragma once
// Where decoder-sim sends its records: one TCP connection on the loopback
// interface, or a pseudo-terminal the bridge opens as a COM port.

#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "tools/common/tool_io.h"

class CSimLink {
public:
    virtual ~CSimLink() = default;

    /// Adds the descriptors the event loop must wait on.
    virtual void AddPollFds(std::vector<pollfd>& fds) const = 0;
    /// Longest wait before the link must be looked at again without an event; -1 = none.
    virtual int RecheckMs() const = 0;
    /// Handles what poll reported (accepts, hang-ups); appends lines for people.
    virtual void Service(const std::vector<pollfd>& fds, std::vector<std::string>& events) = 0;
    /// True while a bridge is there to read.
    virtual bool PeerPresent() const = 0;
    /// Sends one block of records. False with `problem` set when it could not all go.
    virtual bool Send(const std::string& bytes, std::string& problem) = 0;
    /// Lets the bridge take what was sent before the link goes away.
    virtual void Finish() = 0;
    /// Where the bridge finds us, for the start-up line.
    virtual std::string Describe() const = 0;
};

/// Listens on 127.0.0.1:`port` (0 = any free port). Null with `error` set on failure.
std::unique_ptr<CSimLink> OpenTcpSimLink(int port, std::string& error);
/// Creates a pty at 9600 baud 8N1 linked as <portsDir>/COM<comPort>.
std::unique_ptr<CSimLink> OpenPtySimLink(int comPort, const std::string& portsDir, std::string& error);
