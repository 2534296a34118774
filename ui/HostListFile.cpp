#include "ui/HostListFile.h"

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
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void LoadHostList(const QString& fileName, QPlainTextEdit& hostList) {
    hostList.setPlainText(HostListText(ReadWholeFile(fileName, kHostListFileLimit)));
}

// The pane's raw text: its plain text would turn no-break spaces into blanks.
void SaveHostList(const QString& fileName, const QPlainTextEdit& hostList) {
    QString text = hostList.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    ReplaceWholeFile(fileName, HostListFileBytes(text));
}
