#pragma once

// The monitor table's model: one row per host with the probing core's
// figures, taken over in batches; only the rows whose figures changed are
// announced, so that views keep their selection and scroll position.

#include "probe/Prober.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_map>
#include <vector>

namespace monitor {

enum Column {
    kHostColumn,
    kAddressColumn,
    kStateColumn,
    kSentColumn,
    kReceivedColumn,
    kLossColumn,
    kLastColumn,
    kMinColumn,
    kAvgColumn,
    kMaxColumn,
    kJitterColumn,
    kStddevColumn,
    kSinceColumn,
    kColumnCount
};

// The role under which every cell gives the value it sorts by: a number for
// the figures, a text or key for the others.
inline constexpr int kSortRole = Qt::UserRole;

// A host that went down, came up or stopped resolving.
struct StateChange {
    QString host;
    probe::State from = probe::State::Unknown;
    probe::State to = probe::State::Unknown;
    QDateTime since;
};

// "answering", "not answering", "unresolvable"; "" while nothing is known.
QString StateText(probe::State state);

class MonitorModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit MonitorModel(QObject* parent = nullptr);

    // Makes the rows these targets, in this order: ids that stay keep their
    // figures. ids[i] belongs to hosts[i].
    void SetTargets(const std::vector<probe::TargetId>& ids, const QStringList& hosts);

    // Takes the core's figures (targets not in the table are passed over)
    // and returns the state changes worth an alert: every change but the
    // first answer of a host nothing was known of.
    std::vector<StateChange> Update(const std::vector<probe::TargetSnapshot>& targets);

    // Notes what each host's latest request came to, for the State cell's
    // tool tip ("Destination host unreachable from 10.77.1.1", ...); Update()
    // announces it.
    void NoteOutcomes(const std::vector<probe::Outcome>& outcomes);

    probe::TargetId IdAt(int row) const { return rows_[row].id; }
    QString HostAt(int row) const { return rows_[row].host; }
    const probe::Address& AddressAt(int row) const { return rows_[row].address; }
    int DownCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        probe::TargetId id = 0;
        QString host;
        probe::Address address;
        QString addressText;
        probe::Statistics stats;
        std::optional<probe::OutcomeKind> lastKind;
        uint32_t lastStatus = 0;
        probe::Address lastFrom; // who sent the latest error
    };

    QString LastOutcomeText(const Row& row) const;

    QString Text(const Row& row, int column) const;
    QVariant SortKey(const Row& row, int column) const;
    void AnnounceRows(int first, int last);

    std::vector<Row> rows_;
    std::unordered_map<probe::TargetId, size_t> rowOf_;
};

} // namespace monitor
