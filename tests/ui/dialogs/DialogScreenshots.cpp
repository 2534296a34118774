// Shows the About and Help dialogs and saves a picture of each, for docs/:
//   dialog_screenshots DIRECTORY
// Run it on a real display (or Xvfb) so that the pictures look as on a desktop.

#include "ui/About.h"
#include "ui/OKCANCL2.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

namespace {

bool SaveShown(QDialog& dialog, const QString& fileName) {
    dialog.show();
    // Let the window manager map it and the style paint it.
    QTimer wait;
    wait.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&wait, &QTimer::timeout, &loop, &QEventLoop::quit);
    wait.start(500);
    loop.exec();
    bool saved = dialog.grab().save(fileName);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(fileName));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    QDir directory(QString::fromLocal8Bit(argv[1]));
    TAboutBox about;
    TOKRightDlg2 help;
    bool saved = SaveShown(about, directory.filePath(QStringLiteral("about-dialog.png")));
    saved = SaveShown(help, directory.filePath(QStringLiteral("help-dialog.png"))) && saved;
    return saved ? 0 : 1;
}
