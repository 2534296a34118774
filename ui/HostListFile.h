#pragma once

// The device-list file: the host list's text as single-byte text in the
// system locale's encoding, CR LF between lines, nothing added at the end.

#include <QByteArray>
#include <QString>

class QPlainTextEdit;

// The largest device-list file that Load Hosts takes (32 MiB: some two
// million addresses); the README states it.
inline constexpr qsizetype kHostListFileLimit = qsizetype(32) * 1024 * 1024;

// The file's bytes for the pane's text (lines separated by LF, as Qt's text
// boxes give them).
QByteArray HostListFileBytes(const QString& paneText);

// The pane's text for the file's bytes: the text ends at a NUL byte, and CR
// LF, a lone CR and a lone LF each end a line. Nothing else does: U+2029 and
// U+FDD0/U+FDD1, at which a text box would start a new line, become U+FFFD.
QString HostListText(const QByteArray& fileBytes);

// Replaces the host list with the file's content, or leaves it as it was and
// raises the file's error.
void LoadHostList(const QString& fileName, QPlainTextEdit& hostList);

// Replaces the file with the host list; refuses, writing nothing, a list
// whose file is larger than Load takes.
void SaveHostList(const QString& fileName, const QPlainTextEdit& hostList);
