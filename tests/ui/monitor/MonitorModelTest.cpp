// The monitor's parts on hand-made figures: the table model and its sorted
// view, the history rings, the chart's span and the exports' bytes.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "ui/monitor/History.h"
#include "ui/monitor/MonitorExport.h"
#include "ui/monitor/MonitorModel.h"
#include "ui/monitor/RttChart.h"

#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <arpa/inet.h>

#include <cmath>

namespace monitortest {
namespace {

using monitor::MonitorModel;
using probe::State;
using namespace std::chrono_literals;

// Whole seconds, so a text without fractions loses nothing. SinceText() and the alert test repeat
// the same number, so a change here has to be made there too.
const std::chrono::system_clock::time_point kSince{1798707600s}; // 2026-12-31 09:00:00 UTC

// Takes dotted decimal text; inet_pton writes the bytes in network order, as an in_addr holds
// them.
probe::Address IPv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return probe::Address::FromIPv4(address);
}

// A target's figures as the core keeps them, from its round trips in
// microseconds and its losses.
probe::TargetSnapshot Target(probe::TargetId id, const char* host, const char* address, State state,
                             std::vector<int64_t> rtts, uint64_t lost = 0) {
    probe::TargetSnapshot target;
    target.id = id;
    target.host = host;
    // Follows from the state alone, so a test can't build an unresolvable target that claims to
    // resolve.
    target.resolvable = state != State::Unresolvable;
    if (address != nullptr)
        target.address = IPv4(address);
    probe::Statistics& stats = target.stats;
    stats.state = state;
    stats.stateSince = kSince;
    // Each round trip counts as one reply, and sent is the sum of both counts. Two round trips and
    // 3 lost give 5 sent, which the table must show as a loss of 60.0 %.
    stats.received = rtts.size();
    stats.lost = lost;
    stats.sent = rtts.size() + lost;
    // A double, so that the division by ++n below isn't done in integers.
    double n = 0;
    for (int64_t rtt : rtts) {
        // A negative last value means no round trip yet, so the first one adds no step. For 1000,
        // 3000, 2000 the sum is 2000 + 1000 = 3000, and over two steps that is the 1.500 ms
        // expected in the first row. The line has to run before rttLastMicros takes the new value.
        if (stats.rttLastMicros >= 0)
            stats.rttJitterSumMicros += std::abs(static_cast<double>(rtt - stats.rttLastMicros));
        // A negative minimum also means none yet; a plain std::min would keep it for good.
        stats.rttMinMicros = stats.rttMinMicros < 0 ? rtt : std::min(stats.rttMinMicros, rtt);
        stats.rttMaxMicros = std::max(stats.rttMaxMicros, rtt);
        stats.rttLastMicros = rtt;
        // Welford's running variance: delta is taken against the mean before it moves, and the
        // second factor against the mean after. 1000, 3000, 2000 give means of 1000, 2000, 2000
        // and an rttM2 of 2000 * 1000 = 2000000; divided by 3, its root is 816 microseconds, the
        // 0.816 of the first row. Reordering these three lines changes the result.
        double delta = rtt - stats.rttMeanMicros;
        stats.rttMeanMicros += delta / ++n;
        stats.rttM2 += delta * (rtt - stats.rttMeanMicros);
    }
    return target;
}

// Reads the display role, data()'s default. A cell without a value and one with an empty text both
// come out as "", so the row checks can't tell them apart.
QStringList RowTexts(const QAbstractItemModel& model, int row) {
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

// Formats in the machine's local time zone, so the expected text holds wherever the tests run.
QString SinceText() {
    return QDateTime::fromSecsSinceEpoch(1798707600).toString("yyyy-MM-dd HH:mm:ss");
}

// Googletest builds the fixture anew for each test, so each starts with an empty model.
class ModelTest : public testing::Test {
protected:
    // Numbers the hosts from 1 in list order: the snapshot for the host in row 0 must carry id 1,
    // and so on. The two lists passed on run in parallel, one id for each name.
    void SetHosts(const QStringList& hosts) {
        std::vector<probe::TargetId> ids;
        for (qsizetype i = 0; i < hosts.size(); ++i)
            ids.push_back(static_cast<probe::TargetId>(i + 1));
        model.SetTargets(ids, hosts);
    }

    MonitorModel model;
};

TEST_F(ModelTest, ShowsEachKindOfHostAsItsRow) {
    SetHosts({"gateway", "dropped", "nosuchhost", "fresh"});
    std::vector<probe::TargetSnapshot> targets = {
        Target(1, "gateway", "10.77.1.1", State::Answering, {1000, 3000, 2000}),
        Target(2, "dropped", "10.77.2.10", State::NotAnswering, {1500, 2500}, 3),
        Target(3, "nosuchhost", nullptr, State::Unresolvable, {}),
        Target(4, "fresh", nullptr, State::Unknown, {}),
    };
    // The kind, the status and the sender are what the tool tip of row 1 must put into words at
    // the end of this test.
    probe::Outcome unreachable;
    unreachable.target = 2;
    unreachable.kind = probe::OutcomeKind::Error;
    unreachable.status = 11003;
    unreachable.from = IPv4("10.77.1.1");
    probe::Outcome unresolved;
    unresolved.target = 3;
    unresolved.kind = probe::OutcomeKind::Unresolved;
    // The reasons are noted before the figures arrive, and the Update that follows must not wipe
    // them.
    model.NoteOutcomes({unreachable, unresolved});
    model.Update(targets);

    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, QStringList({"Host", "Address", "State", "Sent", "Received", "Loss %",
                                    "Last (ms)", "Min (ms)", "Avg (ms)", "Max (ms)", "Jitter (ms)",
                                    "Std dev (ms)", "Down since / Up since"}));
    // Jitter is the mean step between consecutive round trips, not their spread.
    EXPECT_EQ(RowTexts(model, 0),
              QStringList({"gateway", "10.77.1.1", "answering", "3", "3", "0.0", "2.000", "1.000",
                           "2.000", "3.000", "1.500", "0.816", SinceText()}));
    // The standard deviation divides by the number of replies, not by one less: 1500 and 2500 lie
    // 500 from their mean, which gives 0.500, where a sample deviation would give 0.707.
    EXPECT_EQ(RowTexts(model, 1),
              QStringList({"dropped", "10.77.2.10", "not answering", "5", "2", "60.0", "2.500",
                           "1.500", "2.000", "2.500", "1.000", "0.500", SinceText()}));
    // Nothing sent, no loss figure.
    EXPECT_EQ(RowTexts(model, 2), QStringList({"nosuchhost", "", "unresolvable", "0", "0", "", "",
                                               "", "", "", "", "", SinceText()}));
    // A host in the Unknown state shows neither a state nor a time, although Target() fills in
    // stateSince for it as well.
    EXPECT_EQ(RowTexts(model, 3),
              QStringList({"fresh", "", "", "0", "0", "", "", "", "", "", "", "", ""}));

    // The state is told by colour as well as by text; each state its own.
    auto colour = [&](int row) {
        return model.index(row, monitor::kStateColumn).data(Qt::BackgroundRole);
    };
    EXPECT_TRUE(colour(0).isValid());
    EXPECT_NE(colour(0), colour(1));
    EXPECT_NE(colour(1), colour(2));
    EXPECT_NE(colour(0), colour(2));
    // The host that doesn't answer and the one that doesn't resolve count as down; the one still
    // unknown doesn't.
    EXPECT_EQ(model.DownCount(), 2);

    // Why, in the State cell's tool tip.
    auto why = [&](int row) {
        return model.index(row, monitor::kStateColumn).data(Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(why(1), "Destination host unreachable from 10.77.1.1");
    EXPECT_EQ(why(2), "The name did not resolve");
    // No outcome was noted for this host, so there is nothing to explain.
    EXPECT_EQ(why(3), "");
}

TEST_F(ModelTest, AnnouncesOnlyTheRowsThatChangedOneRangeAtATime) {
    SetHosts({"a", "b", "c", "d", "e"});
    std::vector<probe::TargetSnapshot> targets;
    for (probe::TargetId id = 1; id <= 5; ++id)
        targets.push_back(Target(id, "x", "127.0.0.1", State::Answering, {1000}));
    // Brings all five rows from empty to filled before the spies exist, so that these changes
    // aren't counted below.
    model.Update(targets);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    // The very same snapshots again: the model must compare them with what it holds and stay
    // silent.
    model.Update(targets);
    EXPECT_EQ(changed.count(), 0) << "nothing changed";

    // Rows 1 and 2 are neighbours and must share one signal; row 3 is unchanged, so row 4 needs
    // its own. That makes two signals, not three and not one from 1 to 4.
    for (size_t row : {1, 2, 4})
        targets[row] = Target(targets[row].id, "x", "127.0.0.1", State::Answering, {1000, 1200});
    model.Update(targets);
    ASSERT_EQ(changed.count(), 2);
    // The first two arguments of dataChanged are the top left and bottom right index, both
    // inclusive, hence kColumnCount - 1 in the checks.
    auto range = [&](int i) {
        auto top = changed[i][0].value<QModelIndex>();
        auto bottom = changed[i][1].value<QModelIndex>();
        return std::array{top.row(), top.column(), bottom.row(), bottom.column()};
    };
    EXPECT_EQ(range(0), (std::array{1, 0, 2, monitor::kColumnCount - 1}));
    EXPECT_EQ(range(1), (std::array{4, 0, 4, monitor::kColumnCount - 1}));
    // A reset or a layout change would also refresh a view, but a reset costs it its selection, so
    // changed figures must come by dataChanged alone.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
}

TEST_F(ModelTest, ReportsTheStateChangesWorthAnAlert) {
    // One step from a state to the next. Leaving Unknown for Answering is no news, but leaving it
    // for either kind of down is.
    struct Case {
        State from;
        State to;
        bool alert;
    };
    const Case cases[] = {
        {State::Unknown, State::Answering, false},
        {State::Answering, State::Answering, false},
        {State::Answering, State::NotAnswering, true},
        {State::NotAnswering, State::Answering, true},
        {State::Unknown, State::NotAnswering, true},
        {State::Unknown, State::Unresolvable, true},
        {State::Unresolvable, State::Answering, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(probe::StateName(c.from)) + " to " + probe::StateName(c.to));
        SetHosts({"printer"});
        // Puts the row into the starting state. Its own changes are ignored, since coming from
        // Unknown it may report one itself.
        model.Update({Target(1, "printer", "10.77.3.1", c.from, {}, 1)});
        auto changes = model.Update({Target(1, "printer", "10.77.3.1", c.to, {900}, 1)});
        ASSERT_EQ(changes.size(), c.alert ? 1u : 0u);
        if (!c.alert)
            continue;
        EXPECT_EQ(changes[0].host, "printer");
        EXPECT_EQ(changes[0].from, c.from);
        EXPECT_EQ(changes[0].to, c.to);
        EXPECT_EQ(changes[0].since.toSecsSinceEpoch(), 1798707600);
        // Forgets target 1. A host that stays in the list keeps its figures, so without this the
        // next SetHosts would carry the last state over into the next case.
        model.SetTargets({}, {});
    }
}

TEST_F(ModelTest, HostsThatStayKeepTheirFiguresWhenTheListChanges) {
    SetHosts({"a", "b", "c"});
    model.Update({Target(1, "a", "127.0.0.1", State::Answering, {1000}),
                  Target(2, "b", "127.0.0.2", State::Answering, {2000}),
                  Target(3, "c", "127.0.0.3", State::Answering, {3000})});
    // Drops 2, adds 7 and turns the order of the others round, so figures kept by row instead of
    // by id would land on the wrong host.
    model.SetTargets({3, 7, 1}, {"c", "new", "a"});
    ASSERT_EQ(model.rowCount(), 3);
    // The 3000 microseconds of id 3 have moved with it from the last row to the first.
    EXPECT_EQ(RowTexts(model, 0)[monitor::kLastColumn], "3.000");
    EXPECT_EQ(RowTexts(model, 1)[monitor::kHostColumn], "new");
    EXPECT_EQ(RowTexts(model, 1)[monitor::kSentColumn], "0");
    EXPECT_EQ(RowTexts(model, 2)[monitor::kLastColumn], "1.000");
}

// Sorting goes by the numbers, not by their texts, and an update that moves
// rows keeps the operator's selection on the same hosts.
TEST_F(ModelTest, SortsByNumbersAndKeepsTheSelectionThroughUpdates) {
    SetHosts({"slow", "fast", "middle"});
    model.Update({Target(1, "slow", "10.77.1.10", State::Answering, {100000}),
                  Target(2, "fast", "10.77.1.9", State::Answering, {9000}),
                  Target(3, "middle", "10.77.1.100", State::Answering, {10000})});
    // Declared after the model and before the view, so destruction runs from the view to the proxy
    // and only then to the model they read.
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&model);
    // Without this role the proxy would compare the displayed texts.
    sorted.setSortRole(monitor::kSortRole);
    // Makes the proxy sort again when the model reports changed data; the update further down
    // relies on it.
    sorted.setDynamicSortFilter(true);
    QTableView view;
    view.setModel(&sorted);
    // Whole rows must be selected, because selectedRows() below leaves out a row with only some of
    // its cells selected.
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    auto hosts = [&] {
        QStringList order;
        for (int row = 0; row < sorted.rowCount(); ++row)
            order << sorted.index(row, monitor::kHostColumn).data().toString();
        return order;
    };

    // The times are 9, 10 and 100 ms. As texts, "10.000" and "100.000" would both come before
    // "9.000" and put fast last.
    sorted.sort(monitor::kLastColumn, Qt::AscendingOrder);
    EXPECT_EQ(hosts(), QStringList({"fast", "middle", "slow"}));
    // The same trap for addresses: the last parts are 9, 10 and 100, while as texts .10 and .100
    // would come before .9.
    sorted.sort(monitor::kAddressColumn, Qt::AscendingOrder);
    EXPECT_EQ(hosts(), QStringList({"fast", "slow", "middle"}));

    sorted.sort(monitor::kLastColumn, Qt::AscendingOrder);
    view.selectRow(0); // fast
    // A second round trip of 200 ms takes fast from the first place to the last while it is
    // selected.
    model.Update({Target(1, "slow", "10.77.1.10", State::Answering, {100000}),
                  Target(2, "fast", "10.77.1.9", State::Answering, {9000, 200000}),
                  Target(3, "middle", "10.77.1.100", State::Answering, {10000})});
    EXPECT_EQ(hosts(), QStringList({"middle", "slow", "fast"}));
    // A selection held by row number would now be on middle, the new first row.
    QModelIndexList selected = view.selectionModel()->selectedRows(monitor::kHostColumn);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), "fast");
}

// The time is in milliseconds since the epoch, the round trip in microseconds; the callers pass -1
// where there was no reply.
probe::Outcome Outcome(probe::TargetId target, probe::OutcomeKind kind, int64_t rtt,
                       int64_t timeMs) {
    probe::Outcome outcome;
    outcome.target = target;
    outcome.kind = kind;
    outcome.rttMicros = rtt;
    outcome.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(timeMs));
    return outcome;
}

TEST(HistoryTest, KeepsTheNewestSamplesOfEachHostInAFixedRing) {
    using K = probe::OutcomeKind;
    monitor::History history(4);
    history.SetTargets({1, 2});
    std::vector<probe::Outcome> outcomes;
    // Six replies into a ring of four: those of 1 and 2 ms must fall out. Time and round trip both
    // derive from i, so a mixed-up pair would show.
    for (int i = 1; i <= 6; ++i)
        outcomes.push_back(Outcome(1, K::Reply, i * 1000, i));
    outcomes.push_back(Outcome(1, K::Late, 7000, 7));      // counted lost already
    outcomes.push_back(Outcome(1, K::Duplicate, 8000, 8)); // no new round trip
    // A timeout and an error do take a place in the ring, though they have no round trip.
    outcomes.push_back(Outcome(2, K::Timeout, -1, 9));
    outcomes.push_back(Outcome(2, K::Error, -1, 10));
    outcomes.push_back(Outcome(9, K::Reply, 100, 11)); // not in the list
    history.Add(outcomes);

    const monitor::SampleRing* one = history.Of(1);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->Size(), 4u);
    EXPECT_EQ(one->Capacity(), 4u);
    // At(0) is the oldest sample kept, here the reply of 3 ms with 3000 microseconds. Had the late
    // or the duplicate reply been stored, the ring would start later than that.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(one->At(i).timeMs, static_cast<int64_t>(i + 3));
        EXPECT_EQ(one->At(i).rttMicros, static_cast<int32_t>((i + 3) * 1000));
    }
    const monitor::SampleRing* two = history.Of(2);
    ASSERT_EQ(two->Size(), 2u);
    EXPECT_EQ(two->At(0).kind, monitor::SampleKind::Timeout);
    EXPECT_EQ(two->At(1).kind, monitor::SampleKind::Error);
    EXPECT_EQ(history.Of(9), nullptr);

    // Host 1 loses its ring, host 2 keeps its samples and host 3 starts with an empty ring, not a
    // null one.
    history.SetTargets({2, 3});
    EXPECT_EQ(history.Of(1), nullptr);
    EXPECT_EQ(history.Of(2)->Size(), 2u);
    EXPECT_EQ(history.Of(3)->Size(), 0u);
    history.Add({Outcome(2, K::Late, 1, 12)});
    EXPECT_EQ(history.Of(2)->Size(), 2u);
    // The default length must cover at least an hour at one sample a second.
    EXPECT_GE(monitor::kHistorySamples, 3600u);
}

TEST(ExportTest, WritesTheTableWithItsHeaderAsTheMainExportQuotes) {
    MonitorModel model;
    model.SetTargets({1, 2}, {"a,b", "say \"hi\""});
    model.Update({Target(1, "a,b", "10.0.0.1", State::Answering, {1234}),
                  Target(2, "say \"hi\"", nullptr, State::Unresolvable, {})});
    const QString since = SinceText();
    // A field with a comma or a quote is put in quotes, with inner quotes doubled, and lines end
    // in CRLF. One reply gives no step and so an empty jitter, yet a deviation of 0.000. The
    // second host sent nothing, so its loss and all its times are empty.
    EXPECT_EQ(monitor::TableCsv(model),
              QString("Host,Address,State,Sent,Received,Loss %,Last (ms),Min (ms),Avg (ms),"
                      "Max (ms),Jitter (ms),Std dev (ms),Down since / Up since\r\n"
                      "\"a,b\",10.0.0.1,answering,1,1,0.0,1.234,1.234,1.234,1.234,,0.000," +
                      since +
                      "\r\n"
                      "\"say \"\"hi\"\"\",,unresolvable,0,0,,,,,,,," +
                      since + "\r\n")
                  .toUtf8());
}

TEST(ExportTest, WritesTheHistoryOfTheChosenHostsAsCsvAndJson) {
    using K = probe::OutcomeKind;
    monitor::History history;
    history.SetTargets({1, 2, 3});
    // The sample of host 2 sits between the two of host 1 and must not appear, since host 2 isn't
    // chosen below. Host 3 is chosen but has no samples.
    history.Add({Outcome(1, K::Reply, 1500, 1798707600000), Outcome(2, K::Reply, 99, 1),
                 Outcome(1, K::Timeout, -1, 1798707601250)});
    std::vector<monitor::RttChart::Series> hosts = {{"r\u00e9seau", 1}, {"none", 3}};

    // Times are in UTC with milliseconds, whatever the local zone. A timeout leaves the last field
    // empty, and a host without samples gets no line at all. The accented name checks that the
    // bytes are UTF-8.
    EXPECT_EQ(monitor::HistoryCsv(history, hosts),
              QString("Host,Time,Outcome,RTT ms\r\n"
                      "r\u00e9seau,2026-12-31T09:00:00.000Z,reply,1.500\r\n"
                      "r\u00e9seau,2026-12-31T09:00:01.250Z,timeout,\r\n")
                  .toUtf8());

    QJsonParseError error;
    // Parsed rather than compared as bytes, so layout and key order are free to change.
    QJsonDocument json = QJsonDocument::fromJson(monitor::HistoryJson(history, hosts), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    QJsonArray entries = json.object()["hosts"].toArray();
    // Unlike the CSV, the JSON keeps the host without samples, with an empty list.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject()["host"].toString(), "r\u00e9seau");
    QJsonArray samples = entries[0].toObject()["samples"].toArray();
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples[0].toObject()["time"].toString(), "2026-12-31T09:00:00.000Z");
    EXPECT_EQ(samples[0].toObject()["outcome"].toString(), "reply");
    EXPECT_DOUBLE_EQ(samples[0].toObject()["rtt_ms"].toDouble(), 1.5);
    EXPECT_EQ(samples[1].toObject()["outcome"].toString(), "timeout");
    // A timeout carries null and not 0 or -1, which a reader could take for a measured time.
    EXPECT_TRUE(samples[1].toObject()["rtt_ms"].isNull());
    EXPECT_EQ(entries[1].toObject()["samples"].toArray().size(), 0);
}

} // namespace
} // namespace monitortest
