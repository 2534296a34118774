#pragma once

// The result export file: one line per row of the result table, its four
// columns joined by commas, CR LF after every line, no header, single-byte
// text in the system locale's encoding.

#include "ui/ExportField.h"

#include <QByteArray>
#include <QString>

class QTreeWidget;

// The file's bytes for the table's rows, first to last.
QByteArray ResultExportBytes(const QTreeWidget& results);

// Replaces the file with the table's rows.
void WriteResultExport(const QString& fileName, const QTreeWidget& results);
