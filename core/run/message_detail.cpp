#include "core/run/message_detail.h"

#include "core/journal/journal_line.h"
#include "platform/files.h"

#include <cctype>
#include <cstdio>

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

const char kDialoutHint[] = "Add the user to the group dialout and log in again.";

// "the port" for the transmitter and the decoder alike; `choose` says where its number is set.
std::string SerialHint(LinkCause cause, const char* device, const char* choose)
{
    switch (cause) {
    case LinkCause::AccessDenied:
        // On Windows a port that another program holds is refused as access denied.
        return kWindows ? "Another program may have the port open: close it, then press Start again." : kDialoutHint;
    case LinkCause::InUse: return "Another program has the port open: close it, then press Start again.";
    case LinkCause::NoDevice: return std::string("Plug the ") + device + " in, or choose its port with " + choose + ".";
    case LinkCause::DeviceGone:
        return std::string("Check the ") + device + "'s cable and plug, then press Start again.";
    default: return std::string("Check the ") + device + " and its port (" + choose + "), then press Start again.";
    }
}

std::string Sentence(const std::string& subject, const std::string& reason, const std::string& hint)
{
    return subject + ": " + ReasonPhrase(reason) + ". " + hint;
}

// The device's path leads the port's own text on Linux ("/dev/ttyS0: ..."); a line names
// it once, in front.
std::string ReasonWithoutDevice(const std::string& reason, const std::string& device)
{
    if (!device.empty() && reason.compare(0, device.size() + 2, device + ": ") == 0)
        return reason.substr(device.size() + 2);
    return reason;
}

// What to do while the bridge goes on trying by itself: nothing is to be pressed.
std::string RetryHint(const CBridgeEngine::SourceFailure& source)
{
    const LinkCause cause = source.failure.cause;
    if (source.nComType == kComSerial) {
        switch (cause) {
        case LinkCause::NoDevice: return "Plug the decoder in";
        case LinkCause::AccessDenied:
            return kWindows ? "Another program may have the port open: close it"
                            : "Let this user use the device (the group dialout)";
        case LinkCause::InUse: return "Another program has the port open: close it";
        case LinkCause::OtherDevice:
            return kWindows ? "Plug the run's own decoder in again"
                            : "Plug the run's own decoder in again, or give it a /dev/serial/by-id link in the "
                              "ports folder";
        default: return "Check the decoder's cable and plug";
        }
    }
    switch (cause) {
    case LinkCause::Refused:
        return "Check that the decoder is switched on and listens on port " + std::to_string(source.nPort);
    case LinkCause::NoAnswer: return "Check the decoder's power and the network cable";
    default: return "Check the decoder and the network";
    }
}

std::string Seconds(unsigned ms)
{
    return std::to_string((ms + 500) / 1000) + " s";
}

std::string DecoderAddress(const CBridgeEngine::SourceFailure& source)
{
    return "decoder " + source.strAddress + ":" + std::to_string(source.nPort);
}

std::string DecoderName(const CBridgeEngine::SourceFailure& source)
{
    return source.nComType == kComSerial ? "decoder " + ComPortName(source.nPort, source.strDevice)
                                         : DecoderAddress(source);
}

}  // namespace

std::string ComPortName(int port, const std::string& device)
{
    const std::string name = "Com " + std::to_string(port);
    if (device.empty() || device == "COM" + std::to_string(port))
        return name;
    return name + " (" + device + ")";
}

std::string ReasonPhrase(const std::string& reason)
{
    std::string text = reason;
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // "Permission denied" reads on in the sentence; "COM3" or "TCP" keep their capitals.
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0]))
        && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string TxPortFailureDetail(int port, const std::string& device, const LinkFailure& failure)
{
    return Sentence(ComPortName(port, device), ReasonWithoutDevice(failure.strReason, device),
                    SerialHint(failure.cause, "transmitter", "\"Set TolTX Port\""));
}

std::string StartFailureDetail(const CBridgeEngine::SourceFailure& source)
{
    const LinkFailure& failure = source.failure;
    if (source.nComType == kComSerial)
        return Sentence(DecoderName(source), ReasonWithoutDevice(failure.strReason, source.strDevice),
                        SerialHint(failure.cause, "decoder", "\"Settings\""));
    switch (failure.cause) {
    case LinkCause::AddressNotSet:
        return Sentence(DecoderAddress(source), failure.strReason, "Enter the decoder's address under \"Settings\".");
    case LinkCause::Refused:
        return Sentence(DecoderAddress(source), failure.strReason,
                        "Check that the decoder is switched on and listens on port " + std::to_string(source.nPort)
                            + ".");
    case LinkCause::NoAnswer:
        return Sentence(DecoderAddress(source), failure.strReason,
                        "Check the network cable and the decoder's address under \"Settings\".");
    default:
        return Sentence(DecoderAddress(source), failure.strReason,
                        "Check the decoder's address and port under \"Settings\".");
    }
}

std::string LinkLossDetail(const CBridgeEngine::LinkLoss& loss)
{
    const LinkFailure& failure = loss.source.failure;
    std::string how;
    std::string hint = "Check the decoder, then press Start again.";
    switch (failure.cause) {
    case LinkCause::PeerClosed: how = "the decoder closed the connection"; break;
    case LinkCause::Reset:
        how = "the connection was reset (" + ReasonPhrase(failure.strReason) + ")";
        hint = "Check the network cable and the decoder, then press Start again.";
        break;
    case LinkCause::DeviceGone:
        how = "the device went away (" + ReasonPhrase(failure.strReason) + ")";
        hint = "Check the decoder's cable and plug, then press Start again.";
        break;
    case LinkCause::Vanished:
        how = "the decoder stopped answering (" + ReasonPhrase(failure.strReason) + ")";
        hint = "Check the decoder's power and the network cable, then press Start again.";
        break;
    default:
        how = "read error (" + ReasonPhrase(failure.strReason.empty() ? "no reason given" : failure.strReason) + ")";
        break;
    }
    const JournalLocalTime local = LocalTimeOf(loss.at);
    char when[16];
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", local.nHour, local.nMinute, local.nSecond);
    return DecoderName(loss.source) + ": " + how + " at " + when + ", after " + std::to_string(loss.nPassings)
           + (loss.nPassings == 1 ? " passing. " : " passings. ") + hint;
}

std::string RetryDetail(const CBridgeEngine::SourceFailure& source, unsigned nTry, unsigned nNextTryMs)
{
    const std::string reason = ReasonPhrase(ReasonWithoutDevice(
        source.failure.strReason.empty() ? "no reason given" : source.failure.strReason, source.strDevice));
    return DecoderName(source) + ": " + reason + " (try " + std::to_string(nTry) + "). " + RetryHint(source)
           + "; the next try in " + Seconds(nNextTryMs) + ".";
}

std::string SettingsLoadDetail(const CRegFile& file)
{
    if (file.LoadErrorMessage().empty())
        return {};
    const std::string path =
        file.LoadErrorPath().empty() ? SettingsFileNameFor(plat::files::ExecutablePath()) : file.LoadErrorPath();
    const char* const notKept = " Until then, settings changed here are not kept.";
    std::string hint;
    switch (file.LoadErrorCause()) {
    case FileCause::accessDenied:
        // The installed program shares one file with everyone who may use the serial ports.
        if (file.LoadErrorFileGroup() == "dialout")
            hint = std::string(kDialoutHint) + notKept;
        else
            hint = std::string("Let this user read and write the file and its folder, or run the program from a "
                               "folder of the user's own.")
                   + notKept;
        break;
    case FileCause::sharingViolation:
        hint = std::string("Another VavizodudOd has the file open: close it, then start this one again.") + notKept;
        break;
    case FileCause::badPath:
        hint = std::string("Run the program from a folder that exists and this user may write.") + notKept;
        break;
    case FileCause::diskFull:
        hint = std::string("Make room on the disk, then start the program again.") + notKept;
        break;
    default: hint = std::string("Start the program again; if this comes back, check the disk.") + notKept; break;
    }
    return Sentence("settings file " + path, file.LoadErrorReason(), hint);
}
