#pragma once

// Reading and replacing a file as one piece of bytes. Every failure raises an
// Exception whose message names the full file name and the system's reason.

#include <QByteArray>
#include <QString>

// The file's bytes; a file longer than maxBytes is refused before it is read
// any further than that.
QByteArray ReadWholeFile(const QString& fileName, qsizetype maxBytes);

// Makes bytes the file's whole content. The bytes go to a new file beside it,
// which then takes its place: a failure on the way leaves the old file as it
// was and nothing else behind.
void ReplaceWholeFile(const QString& fileName, const QByteArray& bytes);
