#pragma once

// How the exports quote a field, shared by the main window's result export
// and the monitor window's.

#include <QString>

// A field as the file holds it: as it stands, unless it holds a comma, a
// double quote, a CR or an LF; then it is quoted with its quotes doubled, so
// that every line still reads back as its fields.
QString ExportField(const QString& field);
