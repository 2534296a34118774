#include "ui/Application.h"

#include "component/Ping.h"
#include "ui/ProductFacts.h"
#include "ui/WindowHelpers.h"

#include <QIcon>
#include <QMessageBox>
#include <QThreadPool>

#include <fontconfig/fontconfig.h>
#include <thread>
#include <utility>

namespace {

constexpr int kPaintThreads = 2;

// Fontconfig's start, which the first text of every window waits for, reads
// and parses its whole configuration. Begun before Qt's own start, it runs
// while Qt connects to the display, which mostly waits for the X server.
// Whatever it fails at, Qt's own call meets again and reports.
std::jthread& FontConfigStart() {
    static std::jthread start;
    return start;
}

int& BeginFontConfigStart(int& argc) {
    FontConfigStart() = std::jthread([] { FcInit(); });
    return argc;
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(BeginFontConfigStart(argc), argv)
    , title_(QString::fromLatin1(kProductName)) {
    RegisterPictures();
    setApplicationName(kProductName);
    setApplicationVersion(kProductVersion);
    setOrganizationName(kCompanyName);
    setDesktopFileName(kDesktopFileId);
    // Qt reads the three pictures here already, not when first drawn.
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/tarnwick-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // Qt's raster painter hands every fill of some hundred lines, even a
    // pane's one-pixel edge, to the global pool's threads, and starts up to
    // one per core for the first frame: their start costs more than they
    // save on a window this size. Nothing else of the program uses the pool.
    QThreadPool::globalInstance()->setMaxThreadCount(kPaintThreads);
    // What the handlers of Ping1's off-thread exchanges raise goes to the
    // error box as from any other handler.
    SetHandlerRunner(&TApplication::RunHandler);
    // Before any window lays out text, so that fontconfig starts only once.
    FontConfigStart().join();
}

QString TApplication::Title() {
    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    return application != nullptr ? application->title_ : QString::fromLatin1(kProductName);
}

namespace {

// Counts one more for its lifetime: how many deliveries are under way.
class ScopedIncrement {
public:
    explicit ScopedIncrement(int& count)
        : count_(++count) {}
    ~ScopedIncrement() { --count_; }
    ScopedIncrement(const ScopedIncrement&) = delete;
    ScopedIncrement& operator=(const ScopedIncrement&) = delete;

private:
    int& count_;
};

} // namespace

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        bool handled = false;
        {
            ScopedIncrement delivery(deliveries_);
            handled = QApplication::notify(receiver, event);
        }
        if (escaped_)
            std::rethrow_exception(std::exchange(escaped_, nullptr));
        return handled;
    } catch (const std::exception& error) {
        ShowException(error);
        return false;
    }
}

void TApplication::RunHandler(const std::function<void()>& handler) {
    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    if (application == nullptr || application->deliveries_ == 0) {
        handler();
        return;
    }
    try {
        handler();
    } catch (...) {
        application->escaped_ = std::current_exception();
    }
}

void TApplication::ShowException(const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, title_,
                    ErrorBoxText(QString::fromLocal8Bit(error.what())), QMessageBox::Ok,
                    activeWindow());
    box.exec();
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}
