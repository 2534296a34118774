#pragma once

// The result export file: one line per row of the result table, its four
// columns joined by commas, CR LF after every line, no header, single-byte
// text in the system locale's encoding.

#include <QByteArray>
#include <QString>

class QTreeWidget;

// A field as the file holds it: as it stands, unless it holds a comma, a
// double quote, a CR or an LF; then it is quoted with its quotes doubled, so
// that every line still reads back as four fields.
QString ExportField(const QString& field);

// The file's bytes for the table's rows, first to last.
QByteArray ResultExportBytes(const QTreeWidget& results);

// Replaces the file with the table's rows.
void WriteResultExport(const QString& fileName, const QTreeWidget& results);
