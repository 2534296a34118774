// Started where ICMP is not permitted, as a new user's machine may be: inside
// the lab's client namespace with ping_group_range closed and without
// CAP_NET_RAW, the program shows why it cannot start and ends with 1.

#include "tests/ui/window/Form1Fixture.h"

#include "tests/lab/Lab.h"
#include "tests/lab/Privilege.h"
#include "ui/Startup.h"

#include <QMessageBox>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace windowtest {
namespace {

// Notes every window that is shown.
class ShownWindows : public QObject {
public:
    ShownWindows() { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow())
            classes << widget->metaObject()->className();
        return false;
    }

    QStringList classes;
};

TEST(StartupWithoutPrivilegeTest, ShowsTheStartupBoxAndEndsWithExitCode1) {
    TARNWICK_REQUIRE_LAB();
    lab::PingGroupRange closed("1 0");
    // For good: the namespace goes with the lab, and this program with it.
    lab::DropNetRawFromThisThread();
    ShownWindows shown;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalAnswers answers([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });

    // What a terminal would show: standard error, caught in a file meanwhile.
    QTemporaryFile caught;
    ASSERT_TRUE(caught.open());
    std::fflush(stderr);
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(caught.handle(), STDERR_FILENO);
    const int status = StartTarnwick(*static_cast<TApplication*>(QCoreApplication::instance()));
    std::fflush(stderr);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    caught.seek(0);
    const QString printed = QString::fromLocal8Bit(caught.readAll());

    EXPECT_EQ(status, 1);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(title, "Tarnwick");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(text.toStdString(), "Exception TICMPException: Unable to get ping handle.\n"
                                  "Let Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW.");
    EXPECT_TRUE(printed.contains(text)) << printed.toStdString();
    EXPECT_TRUE(printed.contains(
        QStringLiteral("sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n")))
        << printed.toStdString();
    EXPECT_EQ(shown.classes, QStringList{"QMessageBox"});
    for (QWidget* widget : QApplication::allWidgets())
        EXPECT_EQ(qobject_cast<TForm1*>(widget), nullptr);
}

} // namespace
} // namespace windowtest
