/*
 * Turns the monitor's table and its hosts' sample histories into UTF-8 bytes; writing them
 * anywhere is left to the caller. Both CSV forms build their lines with AppendLine, and both
 * history forms share TimeText and the outcome names, so that CSV and JSON agree on them.
 */
#include "ui/monitor/MonitorExport.h"

#include "ui/ExportField.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace monitor {

namespace {

void AppendLine(QString& text, const QStringList& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += u',';
        text += ExportField(fields[i]);
    }
    text += QLatin1String("\r\n");
}

QString TimeText(const Sample& sample) {
    return QDateTime::fromMSecsSinceEpoch(sample.timeMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// 12345 microseconds give "12.345"; anything but a reply gives an empty field, which keeps the
// line at four columns.
QString RttText(const Sample& sample) {
    return sample.kind == SampleKind::Reply ? QString::number(sample.rttMicros / 1000.0, 'f', 3)
                                            : QString();
}

} // namespace

// Asks for top-level rows only and for the display role, so cells carry the shown text and not the
// sort values.
QByteArray TableCsv(const QAbstractItemModel& model) {
    QString text;
    QStringList fields;
    for (int column = 0; column < model.columnCount(); ++column)
        fields << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    AppendLine(text, fields);
    for (int row = 0; row < model.rowCount(); ++row) {
        fields.clear();
        for (int column = 0; column < model.columnCount(); ++column)
            fields << model.data(model.index(row, column), Qt::DisplayRole).toString();
        AppendLine(text, fields);
    }
    return text.toUtf8();
}

QByteArray HistoryCsv(const History& history, const std::vector<RttChart::Series>& hosts) {
    QString text;
    AppendLine(text, {QStringLiteral("Host"), QStringLiteral("Time"), QStringLiteral("Outcome"),
                      QStringLiteral("RTT ms")});
    for (const RttChart::Series& host : hosts) {
        const SampleRing* ring = history.Of(host.id);
        // A null ring, for a host without history, adds no lines here; HistoryJson still lists
        // such a host, with an empty array.
        for (size_t i = 0; ring && i < ring->Size(); ++i) {
            const Sample& sample = ring->At(i);
            AppendLine(text, {host.host, TimeText(sample),
                              QString::fromLatin1(SampleKindName(sample.kind)), RttText(sample)});
        }
    }
    return text.toUtf8();
}

QByteArray HistoryJson(const History& history, const std::vector<RttChart::Series>& hosts) {
    QJsonArray entries;
    for (const RttChart::Series& host : hosts) {
        QJsonArray samples;
        const SampleRing* ring = history.Of(host.id);
        for (size_t i = 0; ring && i < ring->Size(); ++i) {
            const Sample& sample = ring->At(i);
            // QJsonObject keeps its keys sorted, so the file has outcome, rtt_ms, time, whatever
            // the order here.
            QJsonObject entry{{"time", TimeText(sample)},
                              {"outcome", QString::fromLatin1(SampleKindName(sample.kind))}};
            // A number and not RttText's string. Null in place of a missing key gives every sample
            // the same three keys.
            entry.insert("rtt_ms", sample.kind == SampleKind::Reply
                                       ? QJsonValue(sample.rttMicros / 1000.0)
                                       : QJsonValue(QJsonValue::Null));
            samples.append(entry);
        }
        entries.append(QJsonObject{{"host", host.host}, {"samples", samples}});
    }
    return QJsonDocument(QJsonObject{{"hosts", entries}}).toJson(QJsonDocument::Indented);
}

} // namespace monitor
