#pragma once

// Stands in for the desktop's browser: records every https address that the
// program asks to open, and opens nothing.

#include <QObject>
#include <QStringList>
#include <QUrl>

class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder();
    ~UrlRecorder() override;

    QStringList opened;

public slots:
    void Open(const QUrl& url);
};
