#pragma once
// Why a link to a device did not open, or ended: the system's own words for it and the
// kind of cause they stand for. The kind is decided here, from the system's error code,
// where that code is known; what the operator is told to do is chosen from it later.

#include <string>

enum class LinkCause {
    None,
    AccessDenied,  ///< the system refused this user the device
    NoDevice,  ///< no device behind the name (unplugged, wrong number)
    InUse,  ///< another program holds the device
    DeviceGone,  ///< the device failed or went away while in use
    AddressNotSet,  ///< no decoder address to connect to
    Refused,  ///< nothing listens on the decoder's port
    NoAnswer,  ///< the decoder did not answer within the connect bound
    PeerClosed,  ///< the decoder closed the connection
    Reset,  ///< the connection was reset or broke
    Vanished,  ///< the connection's peer stopped answering (keepalive probes went unanswered)
    Silent,  ///< the link stayed up but brought no byte for longer than the run allows
    OtherDevice,  ///< another device than the run's own has taken the port's name
    Other,
};

struct LinkFailure {
    LinkCause cause = LinkCause::None;
    /// The system's text ("Permission denied", "Connection refused"), or the bridge's own
    /// words where the system said nothing ("no answer within 21 s").
    std::string strReason;
};

/// The kind of cause behind a serial port's error code (errno on Linux, GetLastError()
/// on Windows).
LinkCause SerialCause(unsigned error);
/// The serial port's error code as a LinkFailure: its kind and the system's text.
LinkFailure SerialFailure(unsigned error);
