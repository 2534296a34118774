#include "ui/HostListFile.h"

#include "engine/Exception.h"
#include "ui/WholeFile.h"

#include <QPlainTextEdit>
#include <QTextDocument>

QByteArray HostListFileBytes(const QString& paneText) {
    QString text = paneText;
    return text.replace(QLatin1Char('\n'), QLatin1String("\r\n")).toLocal8Bit();
}

QString HostListText(const QByteArray& fileBytes) {
    qsizetype nul = fileBytes.indexOf('\0');
    QString text = QString::fromLocal8Bit(nul < 0 ? fileBytes : fileBytes.left(nul));
    // A text box starts a new line at each of these, which no line of the
    // file ends with.
    for (char16_t splitting : {u'\u2029', u'\uFDD0', u'\uFDD1'})
        text.replace(QChar(splitting), QChar::ReplacementCharacter);
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void LoadHostList(const QString& fileName, QPlainTextEdit& hostList) {
    hostList.setPlainText(HostListText(ReadWholeFile(fileName, kHostListFileLimit)));
}

// The pane's raw text: its plain text would turn no-break spaces into blanks.
// A list whose file Load would refuse is not written.
void SaveHostList(const QString& fileName, const QPlainTextEdit& hostList) {
    QString text = hostList.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QByteArray bytes = HostListFileBytes(text);
    if (bytes.size() > kHostListFileLimit)
        throw Exception(QStringLiteral("Cannot create file \"%1\". The list takes %2 bytes, more "
                                       "than the %3 that can be loaded")
                            .arg(fileName)
                            .arg(bytes.size())
                            .arg(kHostListFileLimit)
                            .toLocal8Bit()
                            .toStdString());
    ReplaceWholeFile(fileName, bytes);
}
