#pragma once

// The monitor's exports: the table as CSV (a header line, then the rows as
// the table shows them, quoted as the main window's export quotes, CR LF
// after every line, UTF-8), and the history of some hosts as CSV or JSON.

#include "ui/monitor/History.h"
#include "ui/monitor/RttChart.h"

#include <QByteArray>

#include <vector>

class QAbstractItemModel;

namespace monitor {

// The model's display texts, in its row order (a sorted view's, when given one).
QByteArray TableCsv(const QAbstractItemModel& model);

// "Host,Time,Outcome,RTT ms" and a line per sample, oldest first per host;
// the time in UTC, ISO 8601 with milliseconds; no RTT for a loss.
QByteArray HistoryCsv(const History& history, const std::vector<RttChart::Series>& hosts);

// {"hosts": [{"host": ..., "samples": [{"time": ..., "outcome": ..., "rtt_ms": ...}]}]}
// with rtt_ms null for a loss.
QByteArray HistoryJson(const History& history, const std::vector<RttChart::Series>& hosts);

} // namespace monitor
