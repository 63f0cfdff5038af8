// The race log's model: the rows it keeps (the last N), records matched to their
// passings as the line takes them, the counters, and what a window's copy receives at
// each look. Fed as the journal feeds it: lines made by the journal's own formatter, and
// once through a real journal on its own thread.

#include "ui/common/race_log.h"

#include "core/run/tx_channel.h"

#include "core/journal_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

/// One step of a run as the journal tells it: 'S' run start, 'P' passing (n = record
/// number, t = transponder, lap), 'L' short lap (t, lap), 'R' record sent (n), 'X' run
/// stop (queued = n).
struct Step {
    char kind;
    unsigned long n = 0;
    unsigned transponder = 0;
    double lap = 0.0;
};

JournalEvent EventOf(const Step& step)
{
    JournalEvent event;
    event.at = std::chrono::system_clock::now();
    switch (step.kind) {
    case 'S':
        event.kind = JournalEventKind::RunStart;
        event.strDetail = "transmitter COM1 (/dev/ttyS0); link Network; protocol AMB Tranx-2/Compatibility";
        break;
    case 'P':
        event.kind = JournalEventKind::Passing;
        event.nRecord = step.n;
        event.nTransponder = step.transponder;
        event.dLapSeconds = step.lap;
        break;
    case 'L':
        event.kind = JournalEventKind::ShortLap;
        event.nTransponder = step.transponder;
        event.dLapSeconds = step.lap;
        break;
    case 'R':
        event.kind = JournalEventKind::RecordSent;
        event.nRecord = step.n;
        break;
    case 'X':
        event.kind = JournalEventKind::RunStop;
        event.nQueued = step.n;
        break;
    }
    return event;
}

void Feed(CRaceLogModel& model, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        const JournalEvent event = EventOf(step);
        JournalLocalTime local;
        local.nHour = 14;
        local.nMinute = 3;
        local.nSecond = 22;
        local.nMillisecond = static_cast<int>(step.n % 1000);
        model.OnJournalEvent(FormatJournalLine(event, local), event);
    }
}

/// The window's rows as "record:transponder:lap:sent|waiting".
std::vector<std::string> Shown(const RaceLogRows& rows)
{
    std::vector<std::string> shown;
    for (const RaceLogRow& row : rows.rows)
        shown.push_back(std::to_string(row.nRecord) + ":" + RaceLogCell(row, kRaceColTransponder) + ":"
                        + RaceLogCell(row, kRaceColLap) + ":" + RaceLogCell(row, kRaceColDisplayLine));
    return shown;
}

struct ModelCase {
    const char* name;
    std::size_t maxRows;
    std::vector<Step> steps;
    std::vector<std::string> rows;
    unsigned long passings, sent, waiting;
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

class RaceLogModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RaceLogModelTest, RowsAndCountersAsTheJournalToldThem)
{
    const ModelCase& c = GetParam();
    CRaceLogModel model(c.maxRows);
    Feed(model, c.steps);
    RaceLogRows rows;
    RaceLogChange change;
    const RaceLogState state = model.Update(rows, change);
    EXPECT_EQ(Shown(rows), c.rows);
    EXPECT_EQ(state.nPassings, c.passings);
    EXPECT_EQ(state.nSent, c.sent);
    EXPECT_EQ(state.nWaiting, c.waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RaceLogModelTest,
    ::testing::Values(
        ModelCase{"FirstPassingHasNoLapAndWaitsUntilSent",
                  10,
                  {{'S'}, {'P', 1, 1234, 0.0}, {'P', 2, 1234, 75.043}, {'R', 1}},
                  {"1:1234:first:sent", "2:1234:1:15.043:waiting"},
                  2,
                  1,
                  1},
        // The line takes records in order, but a record is matched by its number.
        ModelCase{"SentMatchedByNumber",
                  10,
                  {{'S'}, {'P', 1, 7, 0.0}, {'P', 2, 8, 0.0}, {'P', 3, 7, 59.999}, {'R', 3}, {'R', 1}},
                  {"1:7:first:sent", "2:8:first:waiting", "3:7:59.999:sent"},
                  3,
                  2,
                  1},
        // Only the last rows stay; the counters count every passing.
        ModelCase{
            "BoundedRows",
            3,
            {{'S'}, {'P', 1, 1, 0}, {'P', 2, 2, 0}, {'P', 3, 3, 0}, {'P', 4, 4, 0}, {'P', 5, 5, 0}, {'R', 1}, {'R', 4}},
            {"3:3:first:waiting", "4:4:first:sent", "5:5:first:waiting"},
            5,
            2,
            3},
        // A new run starts its list and counters afresh.
        ModelCase{"NewRunStartsAfresh",
                  10,
                  {{'S'}, {'P', 1, 1, 0}, {'R', 1}, {'X', 0}, {'S'}, {'P', 1, 9, 0}},
                  {"1:9:first:waiting"},
                  1,
                  0,
                  1},
        // At the stop, what was still queued is what never went out.
        ModelCase{"StopCountsWhatWasStillQueued",
                  10,
                  {{'S'}, {'P', 1, 1, 0}, {'P', 2, 1, 61.25}, {'P', 3, 1, 600.5}, {'R', 1}, {'X', 2}},
                  {"1:1:first:sent", "2:1:1:01.250:waiting", "3:1:10:00.500:waiting"},
                  3,
                  1,
                  2}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Each look hands the window only what changed: new rows, the rows dropped at the bound,
// and the rows from the first one still waiting.
TEST(RaceLogModel, EachLookHandsOnlyWhatChanged)
{
    CRaceLogModel model(4);
    Feed(model, {{'S'}, {'P', 1, 1, 0}, {'P', 2, 2, 0}});
    RaceLogRows rows;
    RaceLogChange change;
    model.Update(rows, change);
    EXPECT_TRUE(change.bReset);
    EXPECT_EQ(change.nAdded, 2u);

    model.Update(rows, change);
    EXPECT_FALSE(change.bReset);
    EXPECT_EQ(change.nAdded, 0u);
    EXPECT_EQ(change.nDropped, 0u);

    Feed(model, {{'R', 1}, {'P', 3, 3, 0}, {'P', 4, 4, 0}, {'P', 5, 5, 0}, {'P', 6, 6, 0}});
    model.Update(rows, change);
    EXPECT_EQ(change.nDropped, 2u);
    EXPECT_EQ(change.nAdded, 4u);
    EXPECT_EQ(change.nFirstChanged, 0u);
    EXPECT_EQ(Shown(rows), (std::vector<std::string>{"3:3:first:waiting", "4:4:first:waiting", "5:5:first:waiting",
                                                     "6:6:first:waiting"}));

    Feed(model, {{'R', 2}, {'R', 3}, {'R', 4}});
    model.Update(rows, change);
    EXPECT_EQ(change.nAdded, 0u);
    EXPECT_EQ(Shown(rows)[1], "4:4:first:sent");
    // Sent rows are not looked at again.
    model.Update(rows, change);
    EXPECT_EQ(change.nFirstChanged, 2u);
}

// A short lap shows in its place among the passings, marked and never waiting, and the
// counters count it once there is one.
TEST(RaceLogModel, ShortLapsAreMarkedAndCounted)
{
    CRaceLogModel model;
    Feed(model, {{'S'}, {'P', 1, 5, 0}, {'L', 0, 5, 0.2}, {'L', 0, 5, 0.0}, {'P', 2, 5, 10.0}, {'R', 1}, {'R', 2}});
    RaceLogRows rows;
    RaceLogChange change;
    const RaceLogState state = model.Update(rows, change);
    EXPECT_EQ(Shown(rows), (std::vector<std::string>{"1:5:first:sent", "1:5:0.200:short lap", "1:5:0.000:short lap",
                                                     "2:5:10.000:sent"}));
    EXPECT_EQ(state.nPassings, 2u);
    EXPECT_EQ(state.nShortLaps, 2u);
    EXPECT_EQ(state.nWaiting, 0u);
    EXPECT_EQ(RaceLogCountersText(state, 0, state.lastPassing),
              "Passings 2   Records sent 2   Waiting 0   Status marks 0   Last passing 0 s ago   Short laps 2");
    model.Update(rows, change);
    EXPECT_EQ(change.nFirstChanged, 4u) << "short laps wait for no record";
}

TEST(RaceLogModel, StatesAndWarningsOfTheRun)
{
    CRaceLogModel model;
    Feed(model, {{'S'}});
    auto tell = [&](JournalEventKind kind, const std::string& detail) {
        JournalEvent event;
        event.kind = kind;
        event.at = std::chrono::system_clock::now();
        event.strDetail = detail;
        model.OnJournalEvent(FormatJournalLine(event, JournalLocalTime()), event);
    };
    tell(JournalEventKind::Warning, "the protocol RMonitor decodes no passings: nothing will reach the display.");
    tell(JournalEventKind::LinkMade, "192.168.1.50:5100");
    tell(JournalEventKind::LineHeld, "COM1 (/dev/ttyS0): the line took no byte");
    RaceLogRows rows;
    RaceLogChange change;
    RaceLogState state = model.Update(rows, change);
    EXPECT_EQ(RaceLogLinkText(state), "Link: up (192.168.1.50:5100)");
    EXPECT_EQ(RaceLogLineText(state), "Display line: held (COM1 (/dev/ttyS0): the line took no byte)");
    ASSERT_EQ(state.notices.size(), 1u);
    EXPECT_NE(state.notices[0].find("RMonitor decodes no passings"), std::string::npos);
    EXPECT_EQ(RaceLogCountersText(state, 7, std::chrono::system_clock::now()),
              "Passings 0   Records sent 0   Waiting 0   Status marks 7   Last passing none yet");

    tell(JournalEventKind::LineBack, "");
    tell(JournalEventKind::LinkLost, "192.168.1.50:5100: the decoder closed the connection");
    state = model.Update(rows, change);
    EXPECT_EQ(RaceLogLinkText(state), "Link: lost (192.168.1.50:5100: the decoder closed the connection)");
    // The reason it was held for is gone with the hold; the port stays.
    EXPECT_EQ(RaceLogLineText(state), "Display line: takes records (COM1 (/dev/ttyS0))");

    tell(JournalEventKind::LineGone, "COM1 (/dev/ttyS0): Input/output error");
    state = model.Update(rows, change);
    EXPECT_EQ(RaceLogLineText(state), "Display line: gone (COM1 (/dev/ttyS0): Input/output error)");
    tell(JournalEventKind::LineBack, "COM1 (/dev/ttyS0): back after 20.4 s gone; 80 records waited for it");
    state = model.Update(rows, change);
    EXPECT_EQ(RaceLogLineText(state),
              "Display line: takes records (COM1 (/dev/ttyS0): back after 20.4 s gone; 80 records waited for it)");

    // A link ridden out: each try's line while it is away, the line that it is back; a
    // silent one while the run goes on.
    const struct {
        JournalEventKind kind;
        const char* detail;
        const char* shown;
    } link[] = {
        {JournalEventKind::Retry,
         "decoder 192.168.1.50:5100: connection refused (try 3). Check that the decoder is switched on and listens "
         "on port 5100; the next try in 8 s.",
         "Link: lost (decoder 192.168.1.50:5100: connection refused (try 3). Check that the decoder is switched on "
         "and listens on port 5100; the next try in 8 s.)"},
        {JournalEventKind::LinkBack, "192.168.1.50:5100: back after 15.1 s and 4 tries",
         "Link: up (192.168.1.50:5100: back after 15.1 s and 4 tries)"},
        {JournalEventKind::LinkSilent,
         "192.168.1.50:5100: no byte from the decoder for 30 s; the run goes on and waits for it",
         "Link: silent (192.168.1.50:5100: no byte from the decoder for 30 s; the run goes on and waits for it)"},
        {JournalEventKind::LinkHeard, "192.168.1.50:5100: bytes again after 47.2 s without any",
         "Link: up (192.168.1.50:5100: bytes again after 47.2 s without any)"},
    };
    for (const auto& step : link) {
        tell(step.kind, step.detail);
        state = model.Update(rows, change);
        EXPECT_EQ(RaceLogLinkText(state), step.shown);
    }
    // None of them is a notice: an hour of tries would push the run's warnings out.
    EXPECT_EQ(model.Update(rows, change).nNotices, 1u);
}

// Fed by a real journal: its thread calls the model, the window's look meets it.
TEST(RaceLogModel, FedByTheJournalThread)
{
    namespace fs = std::filesystem;
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("vavi-racelog-" + std::to_string(random()));
    {
        CRunJournal journal(journalrig::FolderOptions(folder.string()));
        CRaceLogModel model;
        journal.AddListener(&model);
        journal.RunStart("transmitter COM1 (/dev/ttyS0); link Serial");
        for (unsigned long n = 1; n <= 500; ++n)
            journal.Passing(n, 1000 + static_cast<unsigned>(n % 7), 1.0 * n, n > 7 ? 7.0 : 0.0,
                            BuildLapRecord(1000 + static_cast<unsigned>(n % 7), n > 7 ? 7.0 : 0.0));
        for (unsigned long n = 1; n <= 300; ++n)
            journal.RecordSent(n, "\x02...\x03");
        ASSERT_TRUE(journal.Flush());
        journal.RemoveListener(&model);
        // Each row's record as the journal printed it in the day file.
        const auto printed = journalrig::Of(journalrig::EventLines(journal.FilePath()), "passing");
        ASSERT_EQ(printed.size(), 500u);

        RaceLogRows rows;
        RaceLogChange change;
        const RaceLogState state = model.Update(rows, change);
        EXPECT_EQ(rows.rows.size(), 500u);
        EXPECT_EQ(state.nPassings, 500u);
        EXPECT_EQ(state.nSent, 300u);
        EXPECT_EQ(state.nWaiting, 200u);
        EXPECT_TRUE(rows.rows[299].bSent);
        EXPECT_FALSE(rows.rows[300].bSent);
        EXPECT_EQ(RaceLogCell(rows.rows[10], kRaceColLap), "7.000");
        EXPECT_EQ(RaceLogCell(rows.rows[10], kRaceColRecord), "<STX>00010040070000<ETX>");
        for (std::size_t i = 0; i < rows.rows.size(); ++i)
            ASSERT_EQ(RaceLogCell(rows.rows[i], kRaceColRecord), printed[i][7]) << i;
        EXPECT_EQ(RaceLogCell(rows.rows[299], kRaceColDisplayLine), "sent");
        EXPECT_EQ(RaceLogCell(rows.rows[300], kRaceColDisplayLine), "waiting");
        EXPECT_EQ(RaceLogJournalText(&journal).rfind("Journal: " + folder.string(), 0), 0u);
    }
    fs::remove_all(folder);
}

TEST(RaceLogModel, JournalOffIsSaidWithItsReason)
{
    CRunJournal journal(journalrig::NoFolderOptions("LOCALAPPDATA is not set"));
    ASSERT_TRUE(journal.Flush());
    EXPECT_EQ(RaceLogJournalText(&journal), "Journal off: LOCALAPPDATA is not set");
    EXPECT_EQ(RaceLogJournalText(nullptr), "Journal off: this window has no journal");
}

}  // namespace
