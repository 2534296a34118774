#pragma once

// Reading and replacing a file as one piece of bytes. Every failure raises an
// Exception whose message names the full file name and the system's reason.

#include <QByteArray>
#include <QString>

// The file's bytes; a file longer than maxBytes is refused before it is read
// any further than that, and so is anything but a regular file.
QByteArray ReadWholeFile(const QString& fileName, qsizetype maxBytes);

// Makes bytes the file's whole content. Links are written through (a
// dangling one too), except a link that another user made in a sticky
// folder that everyone may write to, which is refused as the kernel's
// protected_symlinks would. The bytes go to a new file beside it, which then
// takes its place, where that keeps the file what it was (ours, one link,
// its group); otherwise, and where no new file can go beside it, the file is
// rewritten in place with room for the new length reserved first. Either
// way a failure on the way leaves the old bytes as they were and nothing
// else behind.
void ReplaceWholeFile(const QString& fileName, const QByteArray& bytes);
