/*
 * While a UrlRecorder lives, QDesktopServices passes https addresses to its Open slot, found by
 * name.
 */
#include "tests/support/UrlRecorder.h"

#include <QDesktopServices>

UrlRecorder::UrlRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
}

UrlRecorder::~UrlRecorder() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void UrlRecorder::Open(const QUrl& url) {
    opened << url.toString();
}
