// The second line under "Lost Connection!": the decoder named as the operator set it up,
// what ended the link in the system's words, the local time of the loss, the passings of
// the run and what to do, for a network decoder and a serial one; and under a settings
// file this user may not use: the file itself, not the link the program found it by,
// and the group dialout only where the file is that group's.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "core/run/bridge_engine.h"
#include "core/run/message_detail.h"
#include "links/link_failure.h"
#include "locale_rig.h"
#include "settings/reg_file.h"
#include "support/unprivileged_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

std::string LocalClock(std::chrono::system_clock::time_point at)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The decoders as Start records them.
CBridgeEngine::SourceFailure NetworkSource()
{
    CBridgeEngine::SourceFailure network;
    network.nComType = kComNetwork;
    network.nPort = 5100;
    network.strAddress = "192.168.1.50";
    return network;
}

CBridgeEngine::SourceFailure SerialSource()
{
    CBridgeEngine::SourceFailure serial;
    serial.nComType = kComSerial;
    serial.nPort = 3;
    serial.strDevice = "/dev/ttyUSB0";
    return serial;
}

TEST(MessageDetail, ALostConnectionSaysWhichDecoderWhyWhenAfterHowManyAndWhatToDo)
{
    // Half an hour off any whole hour from UTC, so that a time taken in UTC, or with the
    // offset of whole hours only, reads wrong.
    const testlocale::ScopedTimeZone zone("NST3:30NDT,M3.2.0,M11.1.0");
    // The failures as the TCP client and the serial port give them to the reader (the
    // system's own texts).
    const CBridgeEngine::SourceFailure network = NetworkSource();
    const CBridgeEngine::SourceFailure serial = SerialSource();

    const struct {
        const char* name;
        const CBridgeEngine::SourceFailure& source;
        LinkFailure failure;
        unsigned long passings;
        const char* how;
        const char* after;
    } cases[] = {
        {"the decoder closed the connection",
         network,
         {LinkCause::PeerClosed, "the decoder closed the connection"},
         1,
         "decoder 192.168.1.50:5100: the decoder closed the connection at ",
         ", after 1 passing. Check the decoder, then press Start again."},
        {"the connection was reset",
         network,
         {LinkCause::Reset, std::strerror(ECONNRESET)},
         57,
         "decoder 192.168.1.50:5100: the connection was reset (connection reset by peer) at ",
         ", after 57 passings. Check the network cable and the decoder, then press Start again."},
        {"the serial device went away", serial, SerialFailure(EIO), 2,
         "decoder Com 3 (/dev/ttyUSB0): the device went away (input/output error) at ",
         ", after 2 passings. Check the decoder's cable and plug, then press Start again."},
        {"a serial read error", serial, SerialFailure(EINVAL), 1,
         "decoder Com 3 (/dev/ttyUSB0): read error (invalid argument) at ",
         ", after 1 passing. Check the decoder, then press Start again."},
        {"the decoder stopped answering its keepalive",
         network,
         {LinkCause::Vanished, std::strerror(ETIMEDOUT)},
         9,
         "decoder 192.168.1.50:5100: the decoder stopped answering (connection timed out) at ",
         ", after 9 passings. Check the decoder's power and the network cable, then press Start again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBridgeEngine::LinkLoss loss;
        loss.source = c.source;
        loss.source.failure = c.failure;
        loss.at = std::chrono::system_clock::now();
        loss.nPassings = c.passings;
        EXPECT_EQ(LinkLossDetail(loss), c.how + LocalClock(loss.at) + c.after);
    }
}

// As the package has it: the program finds the machine's file through a link beside it.
TEST(MessageDetail, ASettingsFileThisUserMayNotUseIsNamedItselfWithWhoMayUseIt)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vavi-detail-" + std::to_string(::getpid()));
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "var");
    fs::permissions(dir, fs::perms(0755));
    const std::string real = (dir / "var" / "VavizodudOd.TOL").string();
    const std::string link = (dir / "lib" / "VavizodudOd.TOL").string();
    std::ofstream(real) << "DOZUZI";
    fs::create_symlink(real, link);
    const rig::ClosedToUserCase cases[] = {
        {"the group dialout's", rig::DialoutGroup(), 0660,
         ": permission denied. Add the user to the group dialout and log in again. Until then the window shows the "
         "defaults, not the settings in the file, and settings changed here are not kept."},
        {"root's alone", 0, 0600,
         ": permission denied. " + real
             + " is root:root 0600, which does not let this user in: let this user read "
               "and write it, or run the program from a folder of the user's own. Until then the window shows the "
               "defaults, "
               "not the settings in the file, and settings changed here are not kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.group == rig::kNoGroup || ::geteuid() != 0) {
            std::printf("needs root and a group dialout: %s not tried\n", c.name);
            continue;
        }
        ASSERT_EQ(::chown(real.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        const rig::UserRun run = rig::RunAsUnprivilegedUser([&] {
            CRegFile file(link);
            return file.LoadErrorMessage() + "\n" + SettingsLoadDetail(file);
        });
        if (!run.bRan)
            GTEST_SKIP() << "cannot become a user: " << run.text;
        EXPECT_EQ(run.text, "The file could not be accessed.\nsettings file " + real + c.hint);
    }
    fs::remove_all(dir);
}

// A try to get a lost decoder back that failed: one line naming the decoder, the cause in
// the system's words, what to do while the bridge goes on trying by itself (nothing to
// press), and when the next try comes.
TEST(MessageDetail, EachFailedTryNamesTheDecoderTheCauseWhatToDoAndTheNextTry)
{
    const CBridgeEngine::SourceFailure network = NetworkSource();
    const CBridgeEngine::SourceFailure serial = SerialSource();
    const struct {
        const CBridgeEngine::SourceFailure& source;
        LinkFailure failure;
        unsigned nTry;
        unsigned nextMs;
        const char* line;
    } cases[] = {
        {network,
         {LinkCause::Refused, std::strerror(ECONNREFUSED)},
         1,
         2000,
         "decoder 192.168.1.50:5100: connection refused (try 1). Check that the decoder is switched on and listens "
         "on port 5100; the next try in 2 s."},
        {network,
         {LinkCause::NoAnswer, "no answer within 21 s"},
         6,
         10000,
         "decoder 192.168.1.50:5100: no answer within 21 s (try 6). Check the decoder's power and the network "
         "cable; the next try in 10 s."},
        {serial, SerialFailure(ENOENT), 2, 4000,
         "decoder Com 3 (/dev/ttyUSB0): no such file or directory (try 2). Plug the decoder in; the next try in 4 s."},
        {serial,
         {LinkCause::OtherDevice, "another device has the name /dev/ttyUSB0 now (usb-B), not the run's own (usb-A)"},
         3,
         8000,
         "decoder Com 3 (/dev/ttyUSB0): another device has the name /dev/ttyUSB0 now (usb-B), not the run's own "
         "(usb-A) (try 3). Plug the run's own decoder in again, or give it a /dev/serial/by-id link in the ports "
         "folder; the next try in 8 s."},
        {serial, SerialFailure(EBUSY), 1, 2000,
         "decoder Com 3 (/dev/ttyUSB0): device or resource busy (try 1). Another program has the port open: close "
         "it; the next try in 2 s."},
    };
    for (const auto& c : cases) {
        CBridgeEngine::SourceFailure source = c.source;
        source.failure = c.failure;
        EXPECT_EQ(RetryDetail(source, c.nTry, c.nextMs), c.line);
    }
}

}  // namespace
