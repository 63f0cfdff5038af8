#pragma once
// The second line of the bridge's messages: under the system's own text, which stays
// the first line word for word, one line that names the device or file, gives the
// system's reason and says what to do about it. Built from the reasons the links and the
// settings file recorded where the failure happened; nothing here guesses a cause.

#include "core/run/bridge_engine.h"
#include "links/link_failure.h"
#include "settings/reg_file.h"

#include <string>

/// Who the line is for, which decides what it says to do: the window has its buttons
/// ("press Start again", "choose its port with \"Settings\""); the bridge without a
/// window has none, takes its settings from the file and tries a decoder again by
/// itself.
enum class MessageFor { window, headless };

/// A COM port as the messages name it: "Com 1 (/dev/ttyS0)", or "Com 1" where the
/// device is called COM1 (Windows); a device that is a link (a COM<n> link in the ports
/// folder) is named with the device it leads to: "Com 7 (/opt/ports/COM7 -> /dev/ttyUSB0)".
std::string ComPortName(int port, const std::string& device);

/// The system's words as the middle of a sentence: "Permission denied" gives
/// "permission denied"; a trailing full stop and line end go.
std::string ReasonPhrase(const std::string& reason);

/// Under "Cannot Open Tolvenard Port!".
std::string TxPortFailureDetail(int port, const std::string& device, const LinkFailure& failure,
                                MessageFor forWhom = MessageFor::window);
/// Under "Initialization Failed! Please Check Settings and Equipment.".
std::string StartFailureDetail(const CBridgeEngine::SourceFailure& source, MessageFor forWhom = MessageFor::window);
/// Under "Lost Connection!": which side ended the link, when (local time), and after how
/// many passings.
std::string LinkLossDetail(const CBridgeEngine::LinkLoss& loss);
/// The journal's "retry" line of a failed try `nTry` (from 1) to get a lost link back:
/// the device or address, the cause, what to do, and when the next try comes.
std::string RetryDetail(const CBridgeEngine::SourceFailure& source, unsigned nTry, unsigned nNextTryMs);

/// The first line of the message about the settings file at start: its load error's own
/// text, kSettingsDamaged or kSettingsOdd; empty when there is nothing to say.
std::string SettingsLoadMessage(const CRegFile& file);
inline constexpr char kSettingsDamaged[] = "The settings file is damaged.";
inline constexpr char kSettingsOdd[] = "The settings file is not as the bridge writes it.";
/// Under it: the file itself (not a link to it), what is wrong in the system's words or
/// the reader's, what to do, and what the window shows meanwhile.
std::string SettingsLoadDetail(const CRegFile& file);
