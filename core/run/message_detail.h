#pragma once
// The second line of the bridge's messages: under the system's own text, which stays
// the first line word for word, one line that names the device or file, gives the
// system's reason and says what to do about it. Built from the reasons the links and the
// settings file recorded where the failure happened; nothing here guesses a cause.

#include "core/run/bridge_engine.h"
#include "links/link_failure.h"
#include "settings/reg_file.h"

#include <string>

/// A COM port as the messages name it: "Com 1 (/dev/ttyS0)", or "Com 1" where the
/// device is called COM1 (Windows).
std::string ComPortName(int port, const std::string& device);

/// The system's words as the middle of a sentence: "Permission denied" gives
/// "permission denied"; a trailing full stop and line end go.
std::string ReasonPhrase(const std::string& reason);

/// Under "Cannot Open Tolvenard Port!".
std::string TxPortFailureDetail(int port, const std::string& device, const LinkFailure& failure);
/// Under "Initialization Failed! Please Check Settings and Equipment.".
std::string StartFailureDetail(const CBridgeEngine::SourceFailure& source);
/// Under "Lost Connection!": which side ended the link, when (local time), and after how
/// many passings.
std::string LinkLossDetail(const CBridgeEngine::LinkLoss& loss);
/// The journal's "retry" line of a failed try `nTry` (from 1) to get a lost link back:
/// the device or address, the cause, what to do, and when the next try comes.
std::string RetryDetail(const CBridgeEngine::SourceFailure& source, unsigned nTry, unsigned nNextTryMs);
/// Under a load message of the settings file: the file, the system's reason, what to do.
std::string SettingsLoadDetail(const CRegFile& file);
