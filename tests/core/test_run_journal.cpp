// The run journal on its own: the line of each event (in locales with a decimal comma
// too), the day files with their age and size cap, a queue that overflows, a folder or
// disk that cannot be written, and a process killed in the middle of its journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/journal/day_files.h"
#include "core/journal/run_journal.h"
#include "journal_rig.h"
#include "locale_rig.h"
#include "platform/files.h"
#include "platform/program_lines.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/small_disk.h"
#include "support/unprivileged_user.h"
#endif

namespace {

using namespace journalrig;
using namespace std::chrono_literals;

JournalEvent Event(JournalEventKind kind)
{
    JournalEvent event;
    event.kind = kind;
    return event;
}

struct FormatCase {
    const char* name;
    JournalEvent event;
    JournalLocalTime local;
    std::string line;
};

const JournalLocalTime kWinter{2026, 12, 5, 9, 7, 3, 45, 60};

std::vector<FormatCase> FormatCases()
{
    std::vector<FormatCase> cases;
    auto add = [&](const char* name, JournalEvent event, const std::string& line, JournalLocalTime local = kWinter) {
        cases.push_back({name, std::move(event), local, line});
    };

    JournalEvent start = Event(JournalEventKind::RunStart);
    start.strDetail = "transmitter COM1 (/dev/ttyS0); link Network; protocol AMB Tranx-2/Compatibility; "
                      "decoder 192.168.1.50:5100; version 1.0.0.4";
    add("run start", start,
        "2026-12-05 09:07:03.045\t+01:00\trun start\t\t\t\t\t\ttransmitter COM1 (/dev/ttyS0); link Network; "
        "protocol AMB Tranx-2/Compatibility; decoder 192.168.1.50:5100; version 1.0.0.4");

    const JournalEvent passing = PassingEvent(17, 1234567, 121.25, 61.25,
                                              "\x02"
                                              "02345671012500\x03");
    add("passing", passing,
        "2026-12-05 09:07:03.045\t+01:00\tpassing\t17\t1234567\t121.250\t61.250\t<STX>02345671012500<ETX>\t");

    add("first passing, largest numbers",
        PassingEvent(1, 4294967295u, 4294967.295, 0.0,
                     "\x02"
                     "09672950000000\x03"),
        "2026-12-05 09:07:03.045\t+01:00\tpassing\t1\t4294967295\t4294967.295\t0.000\t<STX>09672950000000<ETX>\t");

    JournalEvent negative = passing;
    negative.dPassingTime = -1.5;
    negative.dLapSeconds = 3600.0004;
    add("negative time, long lap", negative,
        "2026-12-05 09:07:03.045\t+01:00\tpassing\t17\t1234567\t-1.500\t3600.000\t<STX>02345671012500<ETX>\t");

    JournalEvent sent = Event(JournalEventKind::RecordSent);
    sent.nRecord = 17;
    sent.strRecord = "\x02"
                     "02345671012500\x03";
    add("record sent", sent, "2026-12-05 09:07:03.045\t+01:00\trecord sent\t17\t\t\t\t<STX>02345671012500<ETX>\t");

    JournalEvent marks = Event(JournalEventKind::StatusMarks);
    marks.nCount = 1234567;
    add("status marks, no grouping", marks, "2026-12-05 09:07:03.045\t+01:00\tstatus marks\t\t\t\t\t\t1234567");

    JournalEvent stop = Event(JournalEventKind::RunStop);
    stop.nCount = 120;
    stop.nSent = 118;
    stop.nQueued = 2;
    add("run stop", stop,
        "2026-12-05 09:07:03.045\t+01:00\trun stop\t\t\t\t\t\tpassings 120, records sent 118, still queued 2");

    JournalEvent error = Event(JournalEventKind::Error);
    error.strDetail = "transmitter COM3:\tAccess is denied.\r\n";
    add("error text on one line", error,
        "2026-12-05 09:07:03.045\t+01:00\terror\t\t\t\t\t\ttransmitter COM3: Access is denied.  ");

    // A text from a settings file may hold an escape sequence: shown, never sent.
    JournalEvent start2 = Event(JournalEventKind::RunStart);
    start2.strDetail = "decoder 10.0.0.1\x1b[2J\x07\xC2\x9B"
                       "31m:5100; caf\xC3\xA9";
    add("control characters shown", start2,
        "2026-12-05 09:07:03.045\t+01:00\trun start\t\t\t\t\t\tdecoder 10.0.0.1<1B>[2J<07><C2><9B>31m:5100; "
        "caf\xC3\xA9");

    JournalEvent dropped = Event(JournalEventKind::Dropped);
    dropped.nCount = 37;
    dropped.strDetail = "lines dropped: the journal could not keep up";
    add("dropped", dropped,
        "2026-12-05 09:07:03.045\t+01:00\tdropped\t\t\t\t\t\t37 lines dropped: the journal could not keep up");

    JournalEvent held = Event(JournalEventKind::LineHeld);
    held.strDetail = "COM1 (/dev/ttyS0): held";
    add("west of UTC, half hours", held,
        "2026-01-02 23:59:59.999\t-03:30\tline held\t\t\t\t\t\tCOM1 (/dev/ttyS0): held",
        JournalLocalTime{2026, 1, 2, 23, 59, 59, 999, -210});
    add("UTC itself", Event(JournalEventKind::LineBack), "2026-07-31 00:00:00.000\t+00:00\tline back\t\t\t\t\t\t",
        JournalLocalTime{2026, 7, 31, 0, 0, 0, 0, 0});

    // The link's and the line's comings and goings: events of their own, the detail
    // where every free text goes.
    const struct {
        JournalEventKind kind;
        const char* name;
        const char* detail;
    } told[] = {
        {JournalEventKind::Retry, "retry",
         "decoder 192.168.1.50:5100: connection refused (try 2). Check that the decoder is switched on and listens on "
         "port 5100; the next try in 4 s."},
        {JournalEventKind::LinkBack, "link back", "192.168.1.50:5100: back after 7.0 s and 3 tries"},
        {JournalEventKind::LinkSilent, "link silent",
         "192.168.1.50:5100: no byte from the decoder for 30 s; the run goes on and waits for it"},
        {JournalEventKind::LinkHeard, "link heard", "192.168.1.50:5100: bytes again after 47.2 s without any"},
        {JournalEventKind::LineBack, "line back",
         "COM1 (/dev/ttyS0): back after 20.4 s gone; 80 records waited for it"},
    };
    for (const auto& t : told) {
        JournalEvent event = Event(t.kind);
        event.strDetail = t.detail;
        add(t.name, event, std::string("2026-12-05 09:07:03.045\t+01:00\t") + t.name + "\t\t\t\t\t\t" + t.detail);
    }
    return cases;
}

TEST(JournalFormat, EachEventIsOneLineOfNineFieldsInAnyLocale)
{
    std::vector<std::string> locales = {"C"};
    for (const char* locale : testlocale::kCommaLocales)
        locales.push_back(locale);
    for (const std::string& locale : locales) {
        SCOPED_TRACE(locale);
        std::unique_ptr<testlocale::ScopedProcessLocale> scope;
        if (locale != "C") {
            scope = std::make_unique<testlocale::ScopedProcessLocale>(locale);
            if (!scope->Active())
                GTEST_SKIP() << scope->Why();
        }
        for (const FormatCase& c : FormatCases()) {
            SCOPED_TRACE(c.name);
            const std::string line = FormatJournalLine(c.event, c.local);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(Fields(line).size(), Fields(JournalHeaderLine()).size());
        }
    }
}

TEST(JournalFormat, RecordsShowTheirControlBytes)
{
    const struct {
        std::string record;
        const char* shown;
    } cases[] = {
        {"\x02"
         "00012340000000\x03",
         "<STX>00012340000000<ETX>"},
        {std::string("\x01\x00\r\t", 4), "<01><00><0D><09>"},
        {"a<b>\x7F\xC3\xA9", "a<3C>b><7F><C3><A9>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableRecord(c.record), c.shown);
}

TEST(JournalFormat, DayFileNames)
{
    EXPECT_EQ(JournalFileName(JournalLocalTime{2026, 3, 9, 23, 59, 59, 999, 60}), "journal-2026-03-09.tsv");
    EXPECT_EQ(JournalFileName(JournalLocalTime{987, 12, 31, 0, 0, 0, 0, 0}), "journal-0987-12-31.tsv");
}

#ifndef _WIN32
// The local time and its offset come from the system's time zone rules.
TEST(JournalFormat, LocalTimeCarriesTheOffsetInForce)
{
    testlocale::ScopedTimeZone zone("UTC0");
    const struct {
        const char* zone;
        std::time_t utc;
        const char* line;
    } cases[] = {
        // 2026-01-15 11:00:00 UTC and 2026-07-15 11:00:00 UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1768474800, "2026-01-15 12:00:00.250\t+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1784113200, "2026-07-15 13:00:00.250\t+02:00"},
        {"NST3:30NDT,M3.2.0,M11.1.0", 1768474800, "2026-01-15 07:30:00.250\t-03:30"},
        {"UTC0", 1768474800, "2026-01-15 11:00:00.250\t+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        zone.Set(c.zone);
        const JournalLocalTime local = LocalTimeOf(std::chrono::system_clock::from_time_t(c.utc) + 250ms);
        EXPECT_EQ(FormatJournalLine(Event(JournalEventKind::LineBack), local).substr(0, std::string(c.line).size()),
                  c.line);
    }
}

TEST(JournalFolder, FollowsTheStateFolderOfTheUser)
{
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const std::string state = savedState ? savedState : "";
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";

    ::setenv("HOME", "/home/operator", 1);
    ::setenv("XDG_STATE_HOME", "/var/lib/race/state", 1);
    EXPECT_EQ(DefaultJournalFolder(), "/var/lib/race/state/vavizodudod");
    // A relative path is not a base directory: it is ignored.
    ::setenv("XDG_STATE_HOME", "state", 1);
    EXPECT_EQ(DefaultJournalFolder(), "/home/operator/.local/state/vavizodudod");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DefaultJournalFolder(), "/home/operator/.local/state/vavizodudod");

    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
    if (savedState)
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
}
#else
TEST(JournalFolder, FollowsTheLocalApplicationData)
{
    ::_putenv_s("LOCALAPPDATA", "C:\\Users\\operator\\AppData\\Local");
    EXPECT_EQ(DefaultJournalFolder(), "C:\\Users\\operator\\AppData\\Local\\VavizodudOd");
}
#endif

// ---- the journal at work -------------------------------------------------------------

RunJournalOptions Options(const std::string& folder, FakeClock* clock = nullptr)
{
    RunJournalOptions options = journalrig::FolderOptions(folder);
    options.version = "9.8.7.6";
    if (clock)
        options.clock = clock->Function();
    return options;
}

std::string DayFile(const std::string& folder, JournalEvent::TimePoint at)
{
    return plat::files::JoinPath(folder, JournalFileName(LocalTimeOf(at)));
}

TEST(RunJournal, TheFileAndTheListenersGetTheSameLinesInPostingOrder)
{
    TempDir dir;
    FakeClock clock(LocalNoon(2026, 3, 10));
    const std::string folder = dir / "state";
    KeepingListener listener;
    {
        CRunJournal journal(Options(plat::files::JoinPath(folder, "vavizodudod"), &clock));
        journal.AddListener(&listener);
        journal.RunStart("transmitter COM1");
        journal.LinkMade("127.0.0.1:5100");
        journal.Passing(1, 1234, 60.0, 0.0,
                        "\x02"
                        "00012340000000\x03");
        journal.RecordSent(1, "\x02"
                              "00012340000000\x03");
        journal.LineHeld("COM1: held");
        journal.LineBack();
        journal.RunStop(1, 1, 0);
        ASSERT_TRUE(journal.Flush());
        EXPECT_TRUE(journal.IsOn());
        EXPECT_EQ(journal.FilePath(), DayFile(plat::files::JoinPath(folder, "vavizodudod"), clock.Now()));
        journal.RemoveListener(&listener);
        journal.Error("after the listener left");
    }
    const std::vector<std::string> lines =
        EventLines(DayFile(plat::files::JoinPath(folder, "vavizodudod"), clock.Now()));
    ASSERT_EQ(lines.size(), 8u);
    const std::vector<std::string> heard = listener.Lines();
    EXPECT_EQ(heard, std::vector<std::string>(lines.begin(), lines.begin() + 7));
    EXPECT_EQ(listener.Kinds(), (std::vector<JournalEventKind>{JournalEventKind::RunStart, JournalEventKind::LinkMade,
                                                               JournalEventKind::Passing, JournalEventKind::RecordSent,
                                                               JournalEventKind::LineHeld, JournalEventKind::LineBack,
                                                               JournalEventKind::RunStop}));
    EXPECT_EQ(Fields(lines[0])[8], "transmitter COM1; version 9.8.7.6");
    EXPECT_EQ(Fields(lines[0])[0], "2026-03-10 12:00:00.000");
    EXPECT_EQ(Fields(lines[7])[2], "error");
}

TEST(RunJournal, EachLocalDayHasItsFileWithOneHeader)
{
    TempDir dir;
    const JournalEvent::TimePoint beforeMidnight = LocalNoon(2026, 3, 10) + 12h - 100ms;
    FakeClock clock(beforeMidnight);
    const std::string folder = dir.Path().string();
    {
        CRunJournal journal(Options(folder, &clock));
        journal.Warning("the last line of the 10th");
        clock.Advance(200ms);
        journal.Warning("the first line of the 11th");
        ASSERT_TRUE(journal.Flush());
    }
    {
        // Started again the same day: the file goes on, with no second header.
        CRunJournal journal(Options(folder, &clock));
        journal.Warning("the second line of the 11th");
        ASSERT_TRUE(journal.Flush());
    }
    const std::vector<std::string> tenth = EventLines(DayFile(folder, beforeMidnight));
    ASSERT_EQ(tenth.size(), 1u);
    EXPECT_EQ(Fields(tenth[0])[8], "the last line of the 10th");
    EXPECT_EQ(Fields(tenth[0])[0].substr(11), "23:59:59.900");
    const std::vector<std::string> eleventh = EventLines(DayFile(folder, clock.Now()));
    ASSERT_EQ(eleventh.size(), 2u);
    EXPECT_EQ(Fields(eleventh[0])[0].substr(11), "00:00:00.100");
    EXPECT_EQ(Fields(eleventh[1])[8], "the second line of the 11th");
}

class DayFilesTest : public ::testing::Test {
protected:
    std::string DaysAgo(int days) const
    {
        return DayFile(m_dir.Path().string(), kToday - std::chrono::hours(24 * days));
    }
    static void Make(const std::string& path, std::uintmax_t size)
    {
        std::ofstream(path, std::ios::binary) << "time\n";
        fs::resize_file(path, size);  // sparse where the file system allows
    }
    /// A journal starts today and writes a line.
    void StartToday()
    {
        FakeClock clock(kToday);
        CRunJournal journal(Options(m_dir.Path().string(), &clock));
        journal.Warning("today");
        ASSERT_TRUE(journal.Flush());
    }

    static constexpr std::uintmax_t kMB = 1024 * 1024;
    const JournalEvent::TimePoint kToday = LocalNoon(2026, 5, 20);
    TempDir m_dir;
};

// Files older than 60 days go, but never one of the newest 60: a clock set a year
// ahead at one start would otherwise find every file of the history too old.
TEST_F(DayFilesTest, ThoseOlderThan60DaysGoButNeverTheNewest60)
{
    const auto range = [](int from, int to) {
        std::vector<int> days;
        for (int d = from; d <= to; ++d)
            days.push_back(d);
        return days;
    };
    const struct {
        const char* name;
        std::chrono::hours clockAhead;
        std::vector<int> ages;  // days before the real today
        std::vector<int> gone;
    } cases[] = {
        {"the clock right",
         0h,
         [&] {
             std::vector<int> ages = range(1, 61);
             ages.insert(ages.end(), {90, 400});
             return ages;
         }(),
         {61, 90, 400}},
        {"the clock a year ahead", std::chrono::hours(24 * 400), range(1, 60), {}},
        {"the clock a year ahead, more than 60 files", std::chrono::hours(24 * 400), range(1, 65), range(61, 65)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.Path());
        fs::create_directories(m_dir.Path());
        for (int days : c.ages)
            Make(DaysAgo(days), 10);
        // Not day files: not the journal's to remove.
        Make(m_dir / "notes.txt", 10);
        Make(m_dir / "journal-2026-13-01.tsv", 10);
        {
            FakeClock clock(kToday + c.clockAhead);
            CRunJournal journal(Options(m_dir.Path().string(), &clock));
            journal.Warning("today, by the clock");
            ASSERT_TRUE(journal.Flush());
        }
        for (int days : c.ages) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), days) != c.gone.end();
            EXPECT_EQ(fs::exists(DaysAgo(days)), !gone) << days << " days old";
        }
        EXPECT_TRUE(fs::exists(DayFile(m_dir.Path().string(), kToday + c.clockAhead)));
        EXPECT_TRUE(fs::exists(m_dir / "notes.txt"));
        EXPECT_TRUE(fs::exists(m_dir / "journal-2026-13-01.tsv"));
    }
}

TEST_F(DayFilesTest, Beyond100MBTheOldestGoFirst)
{
    Make(DaysAgo(30), 10);
    Make(DaysAgo(3), 50 * kMB);
    Make(DaysAgo(2), 40 * kMB);
    Make(DaysAgo(1), 20 * kMB);
    Make(m_dir / "notes.txt", 30 * kMB);
    StartToday();
    // 110 MB of day files: the oldest go until no more than 100 MB are left.
    EXPECT_FALSE(fs::exists(DaysAgo(30)));
    EXPECT_FALSE(fs::exists(DaysAgo(3)));
    EXPECT_TRUE(fs::exists(DaysAgo(2)));
    EXPECT_TRUE(fs::exists(DaysAgo(1)));
    EXPECT_TRUE(fs::exists(DaysAgo(0)));
    EXPECT_TRUE(fs::exists(m_dir / "notes.txt"));
}

TEST(RunJournal, AFullQueueDropsAndCountsAndNeverWaits)
{
    TempDir dir;
    RunJournalOptions options = Options(dir.Path().string());
    options.queueCapacity = 8;
    CRunJournal journal(options);
    KeepingListener listener;
    journal.AddListener(&listener);
    listener.Hold();
    journal.Warning("held in the listener");
    ASSERT_TRUE(listener.WaitHeld());

    // The journal thread is stuck in a listener; posting goes on at once.
    const auto began = std::chrono::steady_clock::now();
    int accepted = 0;
    for (int i = 0; i < 13; ++i)
        accepted += journal.Post(Event(JournalEventKind::LineBack)) ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(accepted, 8);
    EXPECT_EQ(journal.DroppedTotal(), 5u);

    listener.Release();
    ASSERT_TRUE(journal.Flush());
    journal.RemoveListener(&listener);
    const std::vector<std::string> lines = EventLines(journal.FilePath());
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(Of(lines, "line back").size(), 8u);
    const auto dropped = Of(lines, "dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0][8], "5 lines dropped: the journal could not keep up");
}

TEST(RunJournal, StatusMarksAreOneLineAMinuteAndBeforeTheStop)
{
    TempDir dir;
    FakeClock clock(LocalNoon(2026, 3, 10));
    CRunJournal journal(Options(dir.Path().string(), &clock));
    for (int i = 0; i < 3; ++i)
        journal.StatusMark();
    ASSERT_TRUE(journal.Flush());
    EXPECT_TRUE(Of(EventLines(journal.FilePath()), "status marks").empty());

    clock.Advance(61s);
    ASSERT_TRUE(journal.Flush());
    journal.StatusMark();
    journal.StatusMark();
    journal.RunStop(0, 0, 0);
    ASSERT_TRUE(journal.Flush());
    const std::vector<std::string> lines = EventLines(journal.FilePath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Fields(lines[0])[2], "status marks");
    EXPECT_EQ(Fields(lines[0])[8], "3");
    EXPECT_EQ(Fields(lines[1])[2], "status marks");
    EXPECT_EQ(Fields(lines[1])[8], "2");
    EXPECT_EQ(Fields(lines[2])[2], "run stop");
}

TEST(RunJournal, AFolderThatCannotBeMadeTurnsItOffAndTheListenersStillHear)
{
    TempDir dir;
    // A file where a folder would have to be: no user can make the folder there.
    std::ofstream(dir / "state") << "not a folder";
    const std::string folder = plat::files::JoinPath(dir / "state", "vavizodudod");
    CRunJournal journal(Options(folder));
    KeepingListener listener;
    journal.AddListener(&listener);
    journal.Passing(1, 7, 1.0, 0.0,
                    "\x02"
                    "00000070000000\x03");
    ASSERT_TRUE(journal.Flush());
    journal.RemoveListener(&listener);
    EXPECT_FALSE(journal.IsOn());
    EXPECT_NE(journal.OffReason().find(dir / "state"), std::string::npos) << journal.OffReason();
    const std::vector<JournalEventKind> kinds = listener.Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), JournalEventKind::Passing), 1);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(RunJournal, NoFolderAtAllSaysWhy)
{
    const RunJournalOptions options = NoFolderOptions("neither XDG_STATE_HOME nor HOME names a folder");
    CRunJournal journal(options);
    ASSERT_TRUE(journal.Flush());
    EXPECT_FALSE(journal.IsOn());
    EXPECT_EQ(journal.OffReason(), options.noFolderReason);
}

#ifndef _WIN32
// A real full disk: a file system of 64 KB that the journal fills itself. The file keeps
// whole lines only (a line the disk took only part of is cut back), "the journal is off"
// is said once however many tries fail while the disk stays full, and once there is
// room again one line says how many lines are missing: each passing posted is in the
// file, or in that count.
TEST(RunJournal, AFullDiskKeepsWholeLinesSaysOffOnceAndCountsEveryLostLine)
{
    TempDir dir;
    const std::string disk = dir.Path().string();
    const rig::UserRun run = rig::RunOnSmallDisk(disk, 64 * 1024, [&] {
        std::vector<std::string> said;
        plat::SetStderrSink([&](const std::string& line) { said.push_back(line); });
        // Room that is made again later.
        const std::string room = plat::files::JoinPath(disk, "room");
        std::ofstream(room, std::ios::binary) << std::string(24 * 1024, 'x');
        const std::string folder = plat::files::JoinPath(disk, "journal");
        FakeClock clock(LocalNoon(2026, 3, 10));
        RunJournalOptions options = Options(folder, &clock);
        options.bReportOnStderr = true;
        unsigned long posted = 0;
        bool onWhileFull = false;
        bool backOn = false;
        KeepingListener listener;
        {
            CRunJournal journal(options);
            journal.AddListener(&listener);
            const auto post = [&](int count) {
                for (int i = 0; i < count; ++i) {
                    ++posted;
                    journal.Passing(posted, 1234, 1.0 * static_cast<double>(posted), 61.25,
                                    "\x02"
                                    "00012340612500\x03");
                }
                return journal.Flush();
            };
            for (int round = 0; round < 100 && journal.IsOn(); ++round)
                if (!post(200))
                    return std::string("no flush");
            // Three tries a minute apart while the disk stays full, lines coming meanwhile.
            for (int minute = 0; minute < 3; ++minute) {
                clock.Advance(61s);
                post(50);
                onWhileFull = onWhileFull || journal.IsOn();
            }
            fs::remove(room);
            clock.Advance(61s);
            post(1);
            backOn = journal.IsOn();
            journal.RemoveListener(&listener);
        }
        // The race log hears of the lost lines once, when the file has the line that counts them.
        const std::vector<JournalEventKind> kinds = listener.Kinds();
        const auto told = std::count(kinds.begin(), kinds.end(), JournalEventKind::Dropped);
        plat::SetStderrSink({});

        const std::string text = ReadFile(plat::files::JoinPath(folder, JournalFileName(LocalTimeOf(clock.Now()))));
        unsigned long written = 0;
        unsigned long counted = 0;
        bool whole = !text.empty() && text.back() == '\n';
        std::vector<std::string> lines = Split(text, '\n');
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> fields = Fields(lines[i]);
            if (fields.size() != 9) {
                whole = false;
            } else if (fields[2] == "passing") {
                ++written;
                whole = whole && fields[7] == "<STX>00012340612500<ETX>";
            } else if (fields[2] == "dropped") {
                counted += std::stoul(fields[8]);
            }
        }
        return "said " + std::to_string(said.size()) + ", whole " + std::to_string(whole) + ", every line "
               + std::to_string(written + counted == posted) + ", on while full " + std::to_string(onWhileFull)
               + ", back on " + std::to_string(backOn) + ", told " + std::to_string(told) + " | "
               + std::to_string(written) + " written + " + std::to_string(counted) + " counted of "
               + std::to_string(posted) + " posted; " + (said.empty() ? std::string() : said.front());
    });
    if (!run.bRan)
        GTEST_SKIP() << run.text;
    const std::size_t bar = run.text.find(" | ");
    EXPECT_EQ(run.text.substr(0, bar), "said 1, whole 1, every line 1, on while full 0, back on 1, told 1") << run.text;
    EXPECT_NE(run.text.find("; VavizodudOd: the journal is off: " + disk
                            + "/journal/journal-2026-03-10.tsv: No space "
                              "left on device"),
              std::string::npos)
        << run.text;
}

// A day file that goes away while the journal writes it (removed by hand or by a
// cleaner) is made again at once and that is said in it; one that another file
// replaced goes on in that file; a link put at its name is never followed: the journal
// goes off, and the file the link leads to stays as it was.
TEST(RunJournal, ADayFileRemovedOrReplacedMidRunIsMadeAgainAndSaid)
{
    const struct {
        const char* name;
        const char* said;  // in the day file afterwards; empty: the journal is off
    } cases[] = {
        {"removed", "removed while the journal wrote it; made again"},
        {"replaced", "another file took its place while the journal wrote it"},
        {"a link in its place", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeClock clock(LocalNoon(2026, 3, 10));
        const std::string folder = dir.Path().string();
        const std::string today = DayFile(folder, clock.Now());
        const std::string elsewhere = dir / "elsewhere";
        std::ofstream(elsewhere) << "not the journal's\n";
        CRunJournal journal(Options(folder, &clock));
        journal.Warning("before");
        ASSERT_TRUE(journal.Flush());
        fs::remove(today);
        if (std::string(c.name) == "replaced")
            std::ofstream(today) << "someone's line\n";
        else if (std::string(c.name) != "removed")
            fs::create_symlink(elsewhere, today);
        journal.Warning("after");
        ASSERT_TRUE(journal.Flush());
        EXPECT_EQ(ReadFile(elsewhere), "not the journal's\n");
        if (*c.said == '\0') {
            EXPECT_FALSE(journal.IsOn());
            EXPECT_NE(journal.OffReason().find(today + ": a link is in the file's place"), std::string::npos)
                << journal.OffReason();
            continue;
        }
        EXPECT_TRUE(journal.IsOn());
        const std::vector<std::string> lines = Split(ReadFile(today), '\n');
        ASSERT_GE(lines.size(), 3u);
        const std::vector<std::string> error = Fields(lines[lines.size() - 2]);
        ASSERT_EQ(error.size(), 9u) << lines[lines.size() - 2];
        EXPECT_EQ(error[2], "error");
        EXPECT_EQ(error[8].rfind("journal file " + today + ": " + c.said, 0), 0u) << error[8];
        EXPECT_EQ(Fields(lines.back())[8], "after");
    }
}

/// Runs `body` in a child that is not root (when this process is) and returns what it
/// returned; the child's stderr goes to `stderrPath`.
std::string AsOrdinaryUser(const std::string& stderrPath, const std::function<std::string()>& body)
{
    const rig::UserRun run = rig::RunAsUnprivilegedUser([&] {
        const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (err < 0 || ::dup2(err, 2) < 0)
            return std::string("cannot redirect stderr");
        return body();
    });
    return run.bRan ? run.text : "cannot become nobody: " + run.text;
}

TEST(RunJournal, AFolderTheUserMayNotWriteTurnsItOffWithOneLineOnStderr)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);  // root's, as a folder of another user is
    const std::string stderrPath = "/tmp/vavi-journal-stderr-" + std::to_string(::getpid());
    const std::string folder = dir / "state/vavizodudod";
    const std::string result = AsOrdinaryUser(stderrPath, [&] {
        RunJournalOptions options = Options(folder);
        options.bReportOnStderr = true;
        CRunJournal journal(options);
        KeepingListener listener;
        journal.AddListener(&listener);
        journal.RunStart("a run goes on without its journal");
        if (!journal.Flush())
            return std::string("no flush");
        journal.RemoveListener(&listener);
        const std::vector<JournalEventKind> kinds = listener.Kinds();
        return std::string(journal.IsOn() ? "on" : "off") + "|" + journal.OffReason() + "|"
               + std::to_string(std::count(kinds.begin(), kinds.end(), JournalEventKind::RunStart));
    });
    EXPECT_EQ(result, "off|" + dir / "state" + ": Permission denied|1");
    const std::string said = ReadFile(stderrPath);
    ::unlink(stderrPath.c_str());
    EXPECT_EQ(said, "VavizodudOd: the journal is off: " + dir / "state" + ": Permission denied\n");
    EXPECT_FALSE(fs::exists(dir / "state"));
}

// ---- a crash ---------------------------------------------------------------------------

struct CrashCase {
    const char* name;
    /// The child goes on posting a passing every kPace until it is killed; otherwise
    /// it posts kBurst at once and then only waits.
    bool bSteady;
    /// From the child's last line (steady: its first) to the kill.
    std::chrono::milliseconds killAfter;
};

void PrintTo(const CrashCase& c, std::ostream* os)
{
    *os << c.name;
}

/// What the child tells the parent: when (steady clock, shared by both processes) each
/// of its lines had been posted, and how many it posted.
struct PostedLines {
    static constexpr std::size_t kMax = 4096;
    std::atomic<unsigned long> count{0};
    std::atomic<std::int64_t> at[kMax];
};

std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class JournalCrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    static constexpr unsigned long kBurst = 300;
    /// A busy race's pace: each of the journal's rounds sees a few lines, while more
    /// than a second's lines (88 bytes each) fit in the file stream's own buffer, so
    /// only the journal's flushing puts them in the file in time.
    static constexpr auto kPace = 30ms;
};

// A bridge that is killed outright (SIGKILL: no destructor, no flush) loses at most the
// lines of its last second: every line posted before then is in the day file, whole and
// in order, and only the file's very last line may be cut short.
TEST_P(JournalCrashTest, AKillLosesAtMostTheLastSecond)
{
    const CrashCase& c = GetParam();
    TempDir dir;
    const std::string folder = dir.Path().string();
    void* shared = ::mmap(nullptr, sizeof(PostedLines), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* posted = new (shared) PostedLines;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The real journal on the real clock, as the bridge has it.
        CRunJournal journal(Options(folder));
        const auto began = std::chrono::steady_clock::now();
        unsigned long n = 0;
        while (std::chrono::steady_clock::now() - began < 30s) {
            const bool post = c.bSteady ? n < PostedLines::kMax : n < kBurst;
            if (post) {
                ++n;
                journal.Passing(n, 1000 + static_cast<unsigned>(n % 40), 0.5 * static_cast<double>(n), 61.25,
                                "\x02"
                                "00010001012500\x03");
                // Taken once Post has returned: the line was posted by then.
                posted->at[n - 1].store(SteadyNs());
                posted->count.store(n);
            }
            if (c.bSteady || !post)
                std::this_thread::sleep_for(c.bSteady ? kPace : 5ms);
        }
        // Never reached while the parent is well: it kills the child long before.
        ::_exit(3);
    }

    const unsigned long waitFor = c.bSteady ? 1 : kBurst;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (posted->count.load() < waitFor && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(c.killAfter);
    const std::int64_t killedAt = SteadyNs();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const unsigned long count = posted->count.load();
    // The lines posted more than a second before the kill.
    unsigned long due = 0;
    while (due < count && posted->at[due].load() < killedAt - std::int64_t{1000000000})
        ++due;
    ::munmap(shared, sizeof(PostedLines));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GE(count, waitFor);

    // A day file each local day the child saw (midnight may pass), in order of days.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::vector<std::string> lines;
    bool cutShort = false;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string text = ReadFile(files[f]);
        std::vector<std::string> fileLines = Split(text, '\n');
        ASSERT_FALSE(fileLines.empty()) << files[f];
        EXPECT_EQ(fileLines.front(), JournalHeaderLine()) << files[f];
        if (!text.empty() && text.back() != '\n') {
            // Only the line being written at the kill, in the last file.
            EXPECT_EQ(f + 1, files.size()) << files[f];
            cutShort = true;
            fileLines.pop_back();
        }
        lines.insert(lines.end(), fileLines.begin() + 1, fileLines.end());
    }

    // Every whole line is the next passing, all of its fields there.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = Fields(lines[i]);
        ASSERT_EQ(fields.size(), 9u) << lines[i];
        ASSERT_EQ(fields[2], "passing") << lines[i];
        ASSERT_EQ(fields[3], std::to_string(i + 1)) << lines[i];
        ASSERT_EQ(fields[7], "<STX>00010001012500<ETX>") << lines[i];
    }
    EXPECT_GE(lines.size(), due) << due << " of " << count << " lines were posted more than 1 s before the kill";
    EXPECT_LE(lines.size(), count);
    if (!c.bSteady) {
        EXPECT_EQ(lines.size(), kBurst);
        EXPECT_FALSE(cutShort);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalCrashTest,
                         ::testing::Values(CrashCase{"KilledAWhileAfterItsLastLines", false, 1200ms},
                                           CrashCase{"KilledWhilePostingSteadily", true, 2500ms}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace

namespace {

// How long a link or a line was away, as their lines say it: tenths of a second (cut,
// never rounded up to a minute that has not passed), then minutes and seconds, then hours
// and minutes.
TEST(JournalFormat, DurationsAsTheLinesSayThem)
{
    const struct {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "0.0 s"},         {849, "0.8 s"},        {40351, "40.3 s"},        {59999, "59.9 s"},
        {60000, "1 min 0 s"}, {125000, "2 min 5 s"}, {3599999, "59 min 59 s"}, {3720000, "1 h 2 min"},
        {-5, "0.0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationText(std::chrono::milliseconds(c.ms)), c.text) << c.ms;
}

}  // namespace
