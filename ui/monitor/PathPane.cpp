/*
 * Traces the path to one address by probing it with a target for each TTL from 1 to kMaxTtl, and
 * shows the figures with one table row per hop. Trace() adds the targets to the session; Take() is
 * then handed batches of outcomes, picks out its own by target id, records them, drops the hops
 * past the destination and redraws. ids_, lastFrom_ and seen_ are all indexed by TTL - 1, and
 * ttlOf_ maps the ids back to TTLs, so these have to change together. Clear() is the common reset.
 */
#include "ui/monitor/PathPane.h"

#include "ui/monitor/ProbeSession.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace monitor {
namespace {

// The order has to match the header labels in the constructor and the cells in Show(). kNote stays
// last, as kNote + 1 is the column count.
enum Column { kHop, kAddress, kName, kLoss, kSent, kLast, kAvg, kBest, kWorst, kStdDev, kNote };

// A negative time gives an empty cell; 1500 gives "1.50".
QString Millis(int64_t micros) {
    return micros < 0 ? QString() : QString::number(double(micros) / 1000.0, 'f', 2);
}

QString Text(const probe::Address& address) {
    return QString::fromStdString(address.ToString());
}

// Every address that answered at the hop, the most frequent first, one a line.
QString Answered(const probe::HopFigures& hop,
                 const std::function<QString(const probe::Address&)>& cell) {
    // The Address and Name cells both walk answeredBy in the same order, so line n of one belongs
    // to line n of the other.
    QStringList lines;
    for (const auto& [address, count] : hop.answeredBy)
        lines << cell(address);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PathPane::PathPane(QWidget* parent)
    : QWidget(parent) {
    setObjectName("MonitorPath");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PathTitle = new QLabel(QStringLiteral("Path: select a host"), this);
    PathTitle->setObjectName("PathTitle");
    PathTitle->setContentsMargins(6, 2, 6, 2);
    PathTable = new QTableWidget(0, kNote + 1, this);
    PathTable->setObjectName("PathTable");
    PathTable->setHorizontalHeaderLabels(
        {QStringLiteral("Hop"), QStringLiteral("Address"), QStringLiteral("Name"),
         QStringLiteral("Loss %"), QStringLiteral("Sent"), QStringLiteral("Last (ms)"),
         QStringLiteral("Avg (ms)"), QStringLiteral("Best (ms)"), QStringLiteral("Worst (ms)"),
         QStringLiteral("StDev (ms)"), QStringLiteral("Note")});
    PathTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PathTable->verticalHeader()->hide();
    PathTable->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(PathTitle);
    layout->addWidget(PathTable, 1);
    // Also gives lastFrom_ and seen_ their full length, which Record() relies on when it indexes
    // them.
    Clear(nullptr);
}

void PathPane::Clear(ProbeSession* session) {
    std::vector<probe::TargetId> live;
    // An id of 0 marks a hop that DropBeyond() has already removed from the session, so only the
    // others are removed here.
    std::copy_if(ids_.begin(), ids_.end(), std::back_inserter(live),
                 [](probe::TargetId id) { return id != 0; });
    if (session && !live.empty())
        session->RemoveTargets(live);
    ids_.clear();
    ttlOf_.clear();
    lastFrom_.assign(kMaxTtl, {});
    seen_.assign(kMaxTtl, {});
    hops_ = probe::PathHops(kMaxTtl);
    host_.clear();
    address_ = {};
    PathTitle->setText(QStringLiteral("Path: select a host"));
    PathTable->setRowCount(0);
}

// Ids belong to the session that gave them out. Forgetting them here keeps Clear() from passing
// them to the next session, and the empty ids_ makes Trace() start again even for the same host
// and address.
void PathPane::Detach() {
    ids_.clear();
    ttlOf_.clear();
}

void PathPane::Trace(ProbeSession& session, const QString& host, const probe::Address& address) {
    // Repeated calls for a path already being traced keep its figures. While the address is
    // unknown ids_ is empty, so each call gets past this test and can pick up the address once it
    // is there.
    if (host == host_ && address == address_ && !ids_.empty())
        return;
    Clear(&session);
    host_ = host;
    address_ = address;
    if (address.family == probe::Family::Any) {
        PathTitle->setText(QStringLiteral("Path to %1: waiting for its address").arg(host));
        return;
    }
    std::vector<probe::TargetSpec> specs;
    for (uint8_t ttl = 1; ttl <= kMaxTtl; ++ttl) {
        probe::TargetSpec spec;
        // The hops aim at the address itself, not the host name, so that all of them probe the
        // same destination.
        spec.host = address.ToString();
        spec.ttl = ttl;
        spec.family = address.family;
        specs.push_back(spec);
    }
    ids_ = session.AddTargets(specs);
    // Specs were added in TTL order and the ids are taken in that same order: ids_[0] is TTL 1,
    // ids_[29] is TTL 30.
    for (size_t i = 0; i < ids_.size(); ++i)
        ttlOf_.emplace(ids_[i], uint8_t(i + 1));
    PathTitle->setText(QStringLiteral("Path to %1 (%2)").arg(host, Text(address)));
}

void PathPane::Take(ProbeSession& session, const std::vector<probe::Outcome>& outcomes) {
    bool any = false;
    for (const probe::Outcome& outcome : outcomes) {
        auto found = ttlOf_.find(outcome.target);
        // The batch also carries outcomes of the watched hosts, and possibly late ones of dropped
        // hops; neither has an entry in ttlOf_.
        if (found == ttlOf_.end())
            continue;
        Record(found->second, outcome);
        any = true;
    }
    // Comes before the early return, so name lookups also advance on batches without a hop of this
    // path. A name found then appears at the next redraw.
    names_.Process(0);
    if (!any)
        return;
    if (auto distance = hops_.Distance())
        DropBeyond(session, *distance);
    Show();
}

// A router new at a hop is a changed path; one that has answered there
// before is the path splitting, as it did.
void PathPane::Record(uint8_t ttl, const probe::Outcome& outcome) {
    // Counted before the return below, so that requests nobody answered enter the figures too.
    hops_.Record(ttl, outcome);
    if (outcome.from.family == probe::Family::Any)
        return;
    names_.Ask(outcome.from);
    std::vector<probe::Address>& seen = seen_[ttl - 1];
    bool known = std::find(seen.begin(), seen.end(), outcome.from) != seen.end();
    if (!known)
        seen.push_back(outcome.from);
    probe::Address& last = lastFrom_[ttl - 1];
    // The first router at a hop is no change. If A answers, then B, then A again, only B's first
    // answer emits the signal, with A as the former address.
    if (last.family != probe::Family::Any && !known)
        emit PathChanged(QStringLiteral("Path to %1: hop %2 now answered by %3 (was %4)")
                             .arg(host_)
                             .arg(ttl)
                             .arg(Text(outcome.from), Text(last)));
    last = outcome.from;
}

// Past the destination every request only reaches it again.
void PathPane::DropBeyond(ProbeSession& session, uint8_t distance) {
    std::vector<probe::TargetId> beyond;
    // Index distance is TTL distance + 1: at a distance of 8, TTLs 1 to 8 stay and 9 to 30 go.
    for (size_t i = distance; i < ids_.size(); ++i) {
        if (ids_[i] == 0)
            continue;
        beyond.push_back(ids_[i]);
        ttlOf_.erase(ids_[i]);
        // Zeroed, not erased, so that the index stays TTL - 1 and ids_ does not become empty,
        // which Trace() would take for no trace.
        ids_[i] = 0;
    }
    if (!beyond.empty())
        session.RemoveTargets(beyond);
}

void PathPane::Show() {
    std::vector<probe::HopFigures> hops = hops_.Report();
    PathTable->setRowCount(int(hops.size()));
    auto name = [this](const probe::Address& address) {
        return QString::fromStdString(names_.NameOf(address));
    };
    for (int row = 0; row < int(hops.size()); ++row) {
        const probe::HopFigures& hop = hops[size_t(row)];
        bool answered = !hop.answeredBy.empty();
        bool timed = hop.timedAnswers > 0;
        // The destination note wins when both flags are set.
        QString note = hop.reached    ? QStringLiteral("destination")
                       : hop.ownLimit ? QStringLiteral("own ICMP limit")
                                      : QString();
        const QString cells[] = {
            QString::number(row + 1),
            answered ? Answered(hop, Text) : QStringLiteral("no answer"),
            Answered(hop, name),
            answered ? QString::number(hop.LossPercent(), 'f', 1) : QString(),
            QString::number(hop.sent),
            Millis(hop.rttLastMicros),
            timed ? Millis(int64_t(hop.rttMeanMicros)) : QString(),
            Millis(hop.rttMinMicros),
            Millis(hop.rttMaxMicros),
            timed ? Millis(int64_t(hop.RttStddevMicros())) : QString(),
            note,
        };
        for (int column = 0; column <= kNote; ++column) {
            QTableWidgetItem* item = PathTable->item(row, column);
            // A cell has no item until its first redraw; the table owns the item from setItem()
            // on. Later redraws touch only the texts that differ.
            if (!item) {
                item = new QTableWidgetItem;
                PathTable->setItem(row, column, item);
            }
            if (item->text() != cells[column])
                item->setText(cells[column]);
        }
    }
    // A hop with several answering addresses needs a row several lines high.
    PathTable->resizeRowsToContents();
}

} // namespace monitor
