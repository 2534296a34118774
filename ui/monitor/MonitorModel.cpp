/*
 * Holds one row per probed host and serves it to Qt's views as text, sort values, colours and tool
 * tips. SetTargets lays out the rows and the id lookup rowOf_, through which Update and
 * NoteOutcomes then find the row for each snapshot or outcome. NoteOutcomes changes rows without
 * telling the views, so it belongs before the Update of the same batch. Text and SortKey test the
 * same conditions for a missing figure and must be changed together.
 */
#include "ui/monitor/MonitorModel.h"

#include "engine/IcmpStatus.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>

namespace monitor {

namespace {

// In the order of the Column enum, whose values index it in headerData.
const std::array<const char*, kColumnCount> kHeaders = {
    "Host",
    "Address",
    "State",
    "Sent",
    "Received",
    "Loss %",
    "Last (ms)",
    "Min (ms)",
    "Avg (ms)",
    "Max (ms)",
    "Jitter (ms)",
    "Std dev (ms)",
    "Down since / Up since",
};

QString Milliseconds(double micros) {
    return QString::number(micros / 1000.0, 'f', 3);
}

// Whole microseconds below zero stand for no figure yet and leave the cell empty; 1500 gives
// "1.500". Mean, jitter and deviation are doubles and go straight to the other overload, so Text
// checks for those beforehand.
QString Milliseconds(int64_t micros) {
    return micros < 0 ? QString() : Milliseconds(static_cast<double>(micros));
}

QDateTime ToDateTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    return QDateTime::fromMSecsSinceEpoch(
        duration_cast<milliseconds>(time.time_since_epoch()).count());
}

bool Known(probe::State state) {
    return state != probe::State::Unknown;
}

// Unknown is neither up nor down, so hosts not yet heard from stay out of DownCount.
bool Down(probe::State state) {
    return state == probe::State::NotAnswering || state == probe::State::Unresolvable;
}

QColor StateColour(probe::State state) {
    switch (state) {
    case probe::State::Answering:
        return QColor(0xc8, 0xf0, 0xc8);
    case probe::State::NotAnswering:
        return QColor(0xf4, 0xb8, 0xb8);
    case probe::State::Unresolvable:
        return QColor(0xf0, 0xd8, 0xa0);
    case probe::State::Unknown:
        break;
    }
    return {};
}

// The address in an order that sorts none first, then IPv4 before IPv6,
// numerically within each.
QString AddressKey(const probe::Address& address) {
    if (address.family == probe::Family::Any)
        return {};
    // The hex text has the same length for every address, so comparing the texts compares the
    // bytes from the first on. The family's number in front keeps the families apart.
    QByteArray bytes(reinterpret_cast<const char*>(&address.bytes), sizeof address.bytes);
    return QString::number(static_cast<int>(address.family)) + QString::fromLatin1(bytes.toHex());
}

// Whether any request has come to a reply or a loss: before that the loss
// is no figure yet.
bool Settled(const probe::Statistics& stats) {
    return stats.received > 0 || stats.lost > 0 ||
           std::any_of(std::begin(stats.errors), std::end(stats.errors),
                       [](uint64_t count) { return count > 0; });
}

// Compares counts, state and last round trip, but not min, mean, max or jitter, so Update passes
// over a target where only those differ. A new figure that can change by itself has to be added
// here, or its cell will not refresh.
bool SameFigures(const probe::Statistics& a, const probe::Statistics& b) {
    return a.sent == b.sent && a.received == b.received && a.lost == b.lost &&
           std::equal(std::begin(a.errors), std::end(a.errors), std::begin(b.errors)) &&
           a.state == b.state && a.stateSince == b.stateSince &&
           a.rttLastMicros == b.rttLastMicros && a.duplicates == b.duplicates;
}

} // namespace

QString StateText(probe::State state) {
    return Known(state) ? QString::fromLatin1(probe::StateName(state)) : QString();
}

MonitorModel::MonitorModel(QObject* parent)
    : QAbstractTableModel(parent) {}

void MonitorModel::SetTargets(const std::vector<probe::TargetId>& ids, const QStringList& hosts) {
    // Moves the old rows aside by id, so that a host that stays keeps its figures, address and
    // last outcome even when its position changes.
    std::unordered_map<probe::TargetId, Row> kept;
    for (Row& row : rows_)
        kept.emplace(row.id, std::move(row));
    beginResetModel();
    rows_.clear();
    rows_.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        auto found = kept.find(ids[i]);
        Row row = found != kept.end() ? std::move(found->second) : Row{};
        row.id = ids[i];
        // Gives an empty name, not a failure, if hosts is shorter than ids.
        row.host = hosts.value(static_cast<qsizetype>(i));
        rows_.push_back(std::move(row));
    }
    // Positions may all have shifted, so the lookup is built anew; a stale entry would put figures
    // in another host's row.
    rowOf_.clear();
    for (size_t i = 0; i < rows_.size(); ++i)
        rowOf_.emplace(rows_[i].id, i);
    endResetModel();
}

std::vector<StateChange> MonitorModel::Update(const std::vector<probe::TargetSnapshot>& targets) {
    std::vector<StateChange> changes;
    std::vector<bool> changed(rows_.size(), false);
    for (const probe::TargetSnapshot& target : targets) {
        auto found = rowOf_.find(target.id);
        if (found == rowOf_.end())
            continue;
        Row& row = rows_[found->second];
        // The address is compared too, as it may change while the figures stand still.
        if (SameFigures(row.stats, target.stats) && row.address == target.address)
            continue;
        // Taken before row.stats is overwritten below, or before and after would be the same.
        probe::State before = row.stats.state;
        probe::State after = target.stats.state;
        // Unknown to not answering is reported, Unknown to answering is not, and neither is a
        // return to Unknown.
        if (before != after && Known(after) &&
            !(before == probe::State::Unknown && after == probe::State::Answering))
            changes.push_back({row.host, before, after, ToDateTime(target.stats.stateSince)});
        row.stats = target.stats;
        row.address = target.address;
        row.addressText = QString::fromStdString(target.address.ToString());
        changed[found->second] = true;
    }

    // One announcement per run of neighbouring changed rows.
    for (size_t first = 0; first < changed.size();) {
        // Rows 1, 2 and 4 changed out of 0 to 4 give two announcements, 1 to 2 and 4 alone. All
        // rows are taken over by now, so a view that reads back at once sees the whole batch.
        if (!changed[first]) {
            ++first;
            continue;
        }
        size_t last = first;
        while (last + 1 < changed.size() && changed[last + 1])
            ++last;
        AnnounceRows(static_cast<int>(first), static_cast<int>(last));
        first = last + 1;
    }
    return changes;
}

void MonitorModel::NoteOutcomes(const std::vector<probe::Outcome>& outcomes) {
    for (const probe::Outcome& outcome : outcomes) {
        auto found = rowOf_.find(outcome.target);
        // Late and duplicate answers do not replace what is noted. Otherwise the last outcome in
        // the batch wins, so the batch should run from oldest to newest.
        if (found == rowOf_.end() || outcome.kind == probe::OutcomeKind::Late ||
            outcome.kind == probe::OutcomeKind::Duplicate)
            continue;
        rows_[found->second].lastKind = outcome.kind;
        rows_[found->second].lastStatus = outcome.status;
        rows_[found->second].lastFrom = outcome.from;
    }
}

QString MonitorModel::LastOutcomeText(const Row& row) const {
    // Nothing noted yet, hence no tool tip.
    if (!row.lastKind)
        return {};
    switch (*row.lastKind) {
    case probe::OutcomeKind::Reply:
        return QStringLiteral("Answered");
    case probe::OutcomeKind::Unresolved:
        return QStringLiteral("The name did not resolve");
    case probe::OutcomeKind::Timeout:
    case probe::OutcomeKind::Error:
    // NoteOutcomes stores neither Late nor Duplicate; they stand here so that the switch names
    // every kind.
    case probe::OutcomeKind::Late:
    case probe::OutcomeKind::Duplicate:
        break;
    }
    QString text = QString::fromStdString(IcmpStatusText(row.lastStatus));
    // Only an error has a sender worth naming, and only if its address is known.
    if (*row.lastKind == probe::OutcomeKind::Error && row.lastFrom.family != probe::Family::Any)
        text += QStringLiteral(" from ") + QString::fromStdString(row.lastFrom.ToString());
    return text;
}

void MonitorModel::AnnounceRows(int first, int last) {
    // Names no roles, which to Qt means all of them, so colours, sort values and the tool tip
    // refresh along with the text.
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

int MonitorModel::DownCount() const {
    int down = 0;
    for (const Row& row : rows_)
        down += Down(row.stats.state) ? 1 : 0;
    return down;
}

int MonitorModel::rowCount(const QModelIndex& parent) const {
    // Qt asks this of cells as well; a table's cells have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MonitorModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString MonitorModel::Text(const Row& row, int column) const {
    const probe::Statistics& stats = row.stats;
    // Mean and deviation are shown only after a reply. Last, min and max need no such test, as
    // Milliseconds blanks negative values.
    bool answered = stats.received > 0;
    switch (column) {
    case kHostColumn:
        return row.host;
    case kAddressColumn:
        return row.addressText;
    case kStateColumn:
        return StateText(stats.state);
    case kSentColumn:
        return QString::number(stats.sent);
    case kReceivedColumn:
        return QString::number(stats.received);
    case kLossColumn:
        return Settled(stats) ? QString::number(stats.LossPercent(), 'f', 1) : QString();
    case kLastColumn:
        return Milliseconds(stats.rttLastMicros);
    case kMinColumn:
        return Milliseconds(stats.rttMinMicros);
    case kAvgColumn:
        return answered ? Milliseconds(stats.rttMeanMicros) : QString();
    case kMaxColumn:
        return Milliseconds(stats.rttMaxMicros);
    case kJitterColumn:
        // Jitter is a difference between replies, so it takes two.
        return stats.received > 1 ? Milliseconds(stats.JitterMicros()) : QString();
    case kStddevColumn:
        return answered ? Milliseconds(stats.RttStddevMicros()) : QString();
    case kSinceColumn:
        return Known(stats.state)
                   ? ToDateTime(stats.stateSince).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   : QString();
    }
    return {};
}

// Numbers and not their texts, so that 9 sorts before 10. Figures that Text leaves blank become -1
// or stay negative and so sort below every real one.
QVariant MonitorModel::SortKey(const Row& row, int column) const {
    const probe::Statistics& stats = row.stats;
    bool answered = stats.received > 0;
    switch (column) {
    case kHostColumn:
        return row.host;
    case kAddressColumn:
        return AddressKey(row.address);
    case kStateColumn:
        return static_cast<int>(stats.state);
    case kSentColumn:
        return static_cast<qulonglong>(stats.sent);
    case kReceivedColumn:
        return static_cast<qulonglong>(stats.received);
    case kLossColumn:
        return Settled(stats) ? stats.LossPercent() : -1.0;
    case kLastColumn:
        return static_cast<qlonglong>(stats.rttLastMicros);
    case kMinColumn:
        return static_cast<qlonglong>(stats.rttMinMicros);
    case kAvgColumn:
        return answered ? stats.rttMeanMicros : -1.0;
    case kMaxColumn:
        return static_cast<qlonglong>(stats.rttMaxMicros);
    case kJitterColumn:
        return stats.received > 1 ? stats.JitterMicros() : -1.0;
    case kStddevColumn:
        return answered ? stats.RttStddevMicros() : -1.0;
    case kSinceColumn:
        return Known(stats.state) ? ToDateTime(stats.stateSince).toMSecsSinceEpoch() : -1;
    }
    return {};
}

QVariant MonitorModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return Text(row, index.column());
    case kSortRole:
        return SortKey(row, index.column());
    case Qt::TextAlignmentRole:
        // Relies on the figures standing side by side in the Column enum; a text column put
        // between them would be right-aligned as well.
        return index.column() >= kSentColumn && index.column() <= kStddevColumn
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant();
    case Qt::BackgroundRole:
        if (index.column() == kStateColumn && Known(row.stats.state))
            return QBrush(StateColour(row.stats.state));
        return {};
    case Qt::ToolTipRole:
        if (index.column() == kStateColumn)
            return LastOutcomeText(row);
        return {};
    case Qt::ForegroundRole:
        // StateColour's backgrounds are light in every theme, so the text is fixed to black; a
        // dark theme's light text would be hard to read on them.
        if (index.column() == kStateColumn && Known(row.stats.state))
            return QBrush(Qt::black);
        return {};
    }
    return {};
}

QVariant MonitorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row numbers, other roles and sections out of range are left to Qt's defaults, which also
    // keeps kHeaders from being read out of bounds.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kHeaders[static_cast<size_t>(section)]);
}

} // namespace monitor
