#include "core/run/message_detail.h"

#include "core/journal/journal_line.h"
#include "platform/files.h"
#include "platform/printable_text.h"

#include <cctype>
#include <cstdio>

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

const char kDialoutHint[] = "Add the user to the group dialout and log in again.";

/// What a line tells its reader to do about a serial port, by who reads it and which
/// port it is: where the port's number is set, and how a run is tried again.
struct PortAdvice {
    const char* device;  ///< "transmitter", "decoder"
    const char* choose;  ///< "choose its port with \"Set TolTX Port\""
    const char* where;  ///< "\"Set TolTX Port\"", where the number is set
    const char* again;  ///< "then press Start again"
};

PortAdvice TxAdvice(MessageFor forWhom)
{
    if (forWhom == MessageFor::headless)
        return {"transmitter", "set ComPortTolTx to its port", "ComPortTolTx", "then start the bridge again"};
    return {"transmitter", "choose its port with \"Set TolTX Port\"", "\"Set TolTX Port\"", "then press Start again"};
}

PortAdvice DecoderAdvice(MessageFor forWhom)
{
    // The bridge without a window tries a decoder that is not there again by itself.
    if (forWhom == MessageFor::headless)
        return {"decoder", "set ComPortDec to its port", "ComPortDec", "and the bridge tries it again by itself"};
    return {"decoder", "choose its port with \"Settings\"", "\"Settings\"", "then press Start again"};
}

// What to do about a file or device this user was refused: join the group dialout only
// where the file really belongs to it and the user really lacks it; otherwise who may
// use it, and `whatToDo`. Empty where nothing is known of it.
std::string AccessHint(const std::string& path, const std::string& whatToDo)
{
    if (plat::files::FileGroupName(path) == "dialout") {
        switch (plat::files::InGroup("dialout")) {
        case plat::files::GroupMembership::notMember: return kDialoutHint;
        case plat::files::GroupMembership::notYetInSession:
            return "The user is in the group dialout, but this session began before that: log out and in again.";
        default: break;
        }
    }
    const std::string ownership = plat::files::FileOwnership(path);
    if (ownership.empty())
        return {};
    return plat::PrintableText(path) + " is " + ownership + ", which does not let this user in: " + whatToDo;
}

std::string SerialHint(LinkCause cause, const PortAdvice& advice, const std::string& device)
{
    const std::string again = std::string(advice.again) + ".";
    switch (cause) {
    case LinkCause::AccessDenied:
        // On Windows a port that another program holds is refused as access denied.
        if (kWindows)
            return "Another program may have the port open: close it, " + again;
        {
            // The device itself, behind a COM<n> link of the ports folder.
            const std::string target = plat::files::LinkTarget(device);
            const std::string hint =
                AccessHint(target.empty() ? device : target,
                           "give it to the group dialout (a udev rule does it for good), or use the "
                           "port as a user who may.");
            return hint.empty() ? "Let this user open the device, or use the port as a user who may." : hint;
        }
    case LinkCause::InUse: return "Another program has the port open: close it, " + again;
    case LinkCause::NoDevice: return std::string("Plug the ") + advice.device + " in, or " + advice.choose + ".";
    case LinkCause::DeviceGone: return std::string("Check the ") + advice.device + "'s cable and plug, " + again;
    default: return std::string("Check the ") + advice.device + " and its port (" + advice.where + "), " + again;
    }
}

std::string Sentence(const std::string& subject, const std::string& reason, const std::string& hint)
{
    return subject + ": " + ReasonPhrase(reason) + ". " + hint;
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
    // The address is a text from the settings file: shown, never sent to a terminal.
    return "decoder " + plat::PrintableText(source.strAddress) + ":" + std::to_string(source.nPort);
}

std::string DecoderName(const CBridgeEngine::SourceFailure& source)
{
    return source.nComType == kComSerial ? "decoder " + ComPortName(source.nPort, source.strDevice)
                                         : DecoderAddress(source);
}

// The system's text without the device's path in front, which the line names once.
std::string WithoutDevice(const std::string& reason, const std::string& device)
{
    if (!device.empty() && reason.compare(0, device.size() + 2, device + ": ") == 0)
        return reason.substr(device.size() + 2);
    return reason;
}

}  // namespace

std::string ComPortName(int port, const std::string& device)
{
    std::string name = "Com " + std::to_string(port);
    if (device.empty() || device == "COM" + std::to_string(port))
        return name;
    const std::string target = plat::files::LinkTarget(device);
    return name + " (" + plat::PrintableText(device) + (target.empty() ? "" : " -> " + plat::PrintableText(target))
           + ")";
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
    return plat::PrintableText(text);
}

std::string TxPortFailureDetail(int port, const std::string& device, const LinkFailure& failure, MessageFor forWhom)
{
    return Sentence(ComPortName(port, device), WithoutDevice(failure.strReason, device),
                    SerialHint(failure.cause, TxAdvice(forWhom), device));
}

std::string StartFailureDetail(const CBridgeEngine::SourceFailure& source, MessageFor forWhom)
{
    const LinkFailure& failure = source.failure;
    if (source.nComType == kComSerial)
        return Sentence(DecoderName(source), WithoutDevice(failure.strReason, source.strDevice),
                        SerialHint(failure.cause, DecoderAdvice(forWhom), source.strDevice));
    const bool window = forWhom == MessageFor::window;
    switch (failure.cause) {
    case LinkCause::AddressNotSet:
        return Sentence(DecoderAddress(source), failure.strReason,
                        window ? "Enter the decoder's address under \"Settings\"." : "Set IPAddress to it.");
    case LinkCause::Refused:
        return Sentence(DecoderAddress(source), failure.strReason,
                        "Check that the decoder is switched on and listens on port " + std::to_string(source.nPort)
                            + ".");
    case LinkCause::NoAnswer:
        return Sentence(DecoderAddress(source), failure.strReason,
                        window ? "Check the network cable and the decoder's address under \"Settings\"."
                               : "Check the network cable and the decoder's address (IPAddress).");
    default:
        return Sentence(DecoderAddress(source), failure.strReason,
                        window ? "Check the decoder's address and port under \"Settings\"."
                               : "Check the decoder's address and port (IPAddress, IPPort).");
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

std::string SettingsLoadMessage(const CRegFile& file)
{
    if (!file.LoadErrorMessage().empty())
        return file.LoadErrorMessage();
    if (!file.LoadDamage().empty())
        return kSettingsDamaged;
    if (!file.LoadOddity().empty())
        return kSettingsOdd;
    return {};
}

std::string RetryDetail(const CBridgeEngine::SourceFailure& source, unsigned nTry, unsigned nNextTryMs)
{
    const std::string reason = ReasonPhrase(WithoutDevice(
        source.failure.strReason.empty() ? "no reason given" : source.failure.strReason, source.strDevice));
    return DecoderName(source) + ": " + reason + " (try " + std::to_string(nTry) + "). " + RetryHint(source)
           + "; the next try in " + Seconds(nNextTryMs) + ".";
}

std::string SettingsLoadDetail(const CRegFile& file)
{
    const std::string path =
        plat::PrintableText(!file.LoadErrorPath().empty() ? file.LoadErrorPath()
                            : !file.Path().empty()        ? file.Path()
                                                          : SettingsFileNameFor(plat::files::ExecutablePath()));
    const std::string subject = "settings file " + path;
    // What the window shows: none of the file's settings where it did not open (Start
    // would then fail on a port this machine never chose), those it could read where it
    // stopped part-way.
    const std::string shows = file.Entries().empty()
                                  ? "the window shows the defaults, not the settings in the file"
                                  : "the window shows the settings that could be read and the defaults for the rest";
    if (file.LoadErrorMessage().empty()) {
        if (!file.LoadDamage().empty())
            return subject + ": " + file.LoadDamage() + ". Until it is put right (removed, or a good copy put in "
                   + "its place) " + shows + ", and nothing is saved over it.";
        if (!file.LoadOddity().empty())
            return subject + ": " + file.LoadOddity()
                   + ". The settings are used as read, and written in the bridge's own form at exit.";
        return {};
    }
    const std::string notKept = file.Path().empty()
                                    ? " Until then " + shows + ", and settings changed here are not kept."
                                    : std::string(" Until then, settings changed here are not kept.");
    std::string hint;
    switch (file.LoadErrorCause()) {
    case FileCause::accessDenied:
        // The installed program shares one file with everyone who may use the serial ports.
        hint = AccessHint(file.LoadErrorPath(), "let this user read and write it, or run the program from a "
                                                "folder of the user's own.");
        if (hint.empty())
            hint = "Let this user read and write the file and its folder, or run the program from a folder of the "
                   "user's own.";
        break;
    case FileCause::sharingViolation:
        hint = "Another VavizodudOd has the file open: close it, then start this one again.";
        break;
    case FileCause::badPath: hint = "Run the program from a folder that exists and this user may write."; break;
    case FileCause::diskFull: hint = "Make room on the disk, then start the program again."; break;
    default: hint = "Start the program again; if this comes back, check the disk."; break;
    }
    return Sentence(subject, file.LoadErrorReason(), hint + notKept);
}
