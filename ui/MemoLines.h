#pragma once

// A memo's text as a list of lines, counted the way the window logic counts
// them: an empty last line after a final line end is no line of its own.

#include <QString>

#include <cstdint>

class QPlainTextEdit;

int32_t LineCount(const QPlainTextEdit& memo);
// The line at index, counted from 0; an empty text past the last line.
QString LineAt(const QPlainTextEdit& memo, int32_t index);
