// Started where ICMP is not permitted, as a new user's machine may be: inside
// the lab's client namespace with ping_group_range closed and without
// CAP_NET_RAW, the program shows why it cannot start and ends with 1.

#include "tests/ui/window/Form1Fixture.h"

#include "tests/lab/Lab.h"
#include "ui/Startup.h"

#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace windowtest {
namespace {

constexpr const char* kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";

void WritePingGroupRange(const std::string& range) {
    std::ofstream file(kPingGroupRange);
    ASSERT_TRUE((file << range).flush()) << "cannot write " << kPingGroupRange;
}

// Capabilities belong to a thread; the application's is this one.
void DropNetRawFromThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    const uint32_t bit = 1u << (CAP_NET_RAW % 32);
    auto& word = data[CAP_NET_RAW / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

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
    // The namespace goes with the lab, and this program with it.
    WritePingGroupRange("1 0");
    DropNetRawFromThisThread();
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

    const int status = StartTarnwick(*static_cast<TApplication*>(QCoreApplication::instance()));

    EXPECT_EQ(status, 1);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(title, "Tarnwick");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(text.toStdString(), "Exception TICMPException: Unable to get ping handle.\n"
                                  "Let Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW.");
    EXPECT_EQ(shown.classes, QStringList{"QMessageBox"});
    for (QWidget* widget : QApplication::allWidgets())
        EXPECT_EQ(qobject_cast<TForm1*>(widget), nullptr);
}

} // namespace
} // namespace windowtest
