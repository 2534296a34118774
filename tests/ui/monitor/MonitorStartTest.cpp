// Starting the monitor from the command line, its settings when the file
// holds nonsense or cannot be written, and where the window opens.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "tests/support/ModalDriver.h"
#include "ui/CommandLine.h"
#include "ui/Startup.h"
#include "ui/monitor/MonitorWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <vector>

namespace monitortest {
namespace {

using monitor::MonitorWindow;

// Runs ReadCommandLine on an argv like the one main gets: a program name first and a null pointer
// after the last word. The pointers lead into this function's own copy of the words, which must
// not grow once they are taken. ReadCommandLine removes what it uses and lowers argc, so the words
// from 1 up to argc are those it left for Qt.
CommandLine Read(std::vector<std::string> words, std::vector<std::string>* left = nullptr) {
    words.insert(words.begin(), "tarnwick");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    CommandLine line = ReadCommandLine(argc, argv.data());
    // Copied into strings here, since the characters behind argv go away with words on return.
    if (left)
        left->assign(argv.begin() + 1, argv.begin() + argc);
    return line;
}

TEST(CommandLineTest, TakesItsOwnOptionsAndLeavesQtsInPlace) {
    // A word after --monitor is the file only if it isn't an option itself: "-platform" stays in
    // place along with its value. Only one word is taken, so "other" stays too, and the form with
    // "=" takes a name with a space whole.
    struct Case {
        std::vector<std::string> words;
        bool monitor;
        const char* file; // nullptr for none
        std::vector<std::string> left;
    } cases[] = {
        {{}, false, nullptr, {}},
        {{"--monitor"}, true, nullptr, {}},
        {{"--monitor", "hosts.txt"}, true, "hosts.txt", {}},
        {{"--monitor", "-platform", "offscreen"}, true, nullptr, {"-platform", "offscreen"}},
        {{"-style", "fusion", "--monitor=a b.txt"}, true, "a b.txt", {"-style", "fusion"}},
        {{"--monitor", "hosts.txt", "other"}, true, "hosts.txt", {"other"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> left;
        CommandLine line = Read(c.words, &left);
        EXPECT_EQ(line.monitor, c.monitor);
        EXPECT_EQ(line.hostFile.has_value(), c.file != nullptr);
        EXPECT_EQ(line.hostFile.value_or("<none>"), c.file ? c.file : "<none>");
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(line.error.empty());
    }
    EXPECT_TRUE(Read({"--help"}).help);
    EXPECT_TRUE(Read({"-h"}).help);
    EXPECT_TRUE(Read({"--version"}).version);
    // An equals sign with nothing after it is an error, not a start without a file.
    EXPECT_FALSE(Read({"--monitor="}).error.empty());
}

// Run as a terminal user would, without any display.
TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
    // The variables are removed because a test run may itself set a display or an offscreen
    // platform, and the program would inherit it and start even if it did need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    // The wrong option must end with status 2. Its empty text matches whatever is printed, so that
    // case checks the status alone.
    struct Case {
        QStringList arguments;
        int status;
        const char* begins;
    } cases[] = {
        {{"--help"}, 0, "Usage: tarnwick [--monitor [FILE]]"},
        {{"--version"}, 0, "Tarnwick 1.0"},
        {{"--monitor="}, 2, ""},
    };
    for (const Case& c : cases) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(TARNWICK_PROGRAM, c.arguments);
        // Also false if the program could not be started, so the exit code below is read only from
        // one that ran and ended.
        ASSERT_TRUE(program.waitForFinished(10000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(program.exitCode(), c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().startsWith(c.begins));
    }
}

// Clears the stored monitor settings before and after each test, and the file of watched hosts
// after it, because the tests share both and one test's hosts would otherwise open in the next.
class MonitorStartTest : public testing::Test {
protected:
    void SetUp() override { QSettings().remove("Monitor"); }
    void TearDown() override {
        QSettings().remove("Monitor");
        QFile::remove(WatchedHostsFile());
    }
    // The path is spelled out from XDG_CONFIG_HOME, so it must follow any change in where the
    // program keeps the list.
    static QString WatchedHostsFile() {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillmere/Tarnwick/monitor-hosts.txt";
    }
    // What StartTarnwick does once the event loop runs.
    static void OpenAsAtStart(TForm1& form, const CommandLine& line) {
        bool done = false;
        // Queued, so the handler runs from the event loop and not inside this call. WaitUntil then
        // keeps the loop going until it has run.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                TApplication::RunHandler([&] {
                    // Set before the call, so the wait also ends if OpenMonitorAtStart leaves by
                    // an exception.
                    done = true;
                    OpenMonitorAtStart(form, line);
                });
            },
            Qt::QueuedConnection);
        WaitUntil([&] { return done; }, 5000);
        // Lets events that the opening itself has queued be handled before the test looks at the
        // result.
        QCoreApplication::processEvents();
    }
};

TEST_F(MonitorStartTest, OpensOnTheFilesHostsAndNextTimeOnTheOnesWatchedLast) {
    QTemporaryDir folder;
    QString file = folder.filePath("hosts.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // CRLF ends and an empty line in the middle: the memo must keep the empty line, while the
    // monitor must not take it for a host.
    out.write("127.0.0.1\r\n\r\n127.0.0.2\r\n");
    // Closing flushes the text to the disk, where the program is about to read it.
    out.close();
    {
        // The block ends the first run: the form is destroyed with the monitor window it owns
        // before the second form exists.
        TForm1 form;
        form.show();
        CommandLine line;
        line.monitor = true;
        line.hostFile = file.toStdString();
        OpenAsAtStart(form, line);
        EXPECT_EQ(form.Memo2->toPlainText(), "127.0.0.1\n\n127.0.0.2\n");
        auto* window = form.findChild<MonitorWindow*>("MonitorWindow");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Running());
        EXPECT_EQ(window->Hosts(), QStringList({"127.0.0.1", "127.0.0.2"}));
    }
    TForm1 form;
    form.show();
    // No host file this time and an empty memo, so the hosts can only come from what the first run
    // saved.
    CommandLine line;
    line.monitor = true;
    OpenAsAtStart(form, line);
    auto* window = form.findChild<MonitorWindow*>("MonitorWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Hosts(), QStringList({"127.0.0.1", "127.0.0.2"}));
}

TEST_F(MonitorStartTest, AnUnreadableFileIsAnErrorBoxAndTheWindowOpensWithoutIt) {
    QTemporaryDir folder;
    QString missing = folder.filePath("missing.txt");
    TForm1 form;
    form.show();
    form.Memo2->setPlainText("kept");
    QString text;
    // Must be in place before the opening, because the modal box holds up the handler until
    // somebody closes it. Accepting it here lets OpenAsAtStart return.
    ModalDriver<QMessageBox> driver([&](QMessageBox& box) {
        text = box.text();
        box.accept();
    });
    CommandLine line;
    line.monitor = true;
    line.hostFile = missing.toStdString();
    OpenAsAtStart(form, line);
    WaitUntil([&] { return !text.isEmpty(); }, 5000);
    EXPECT_TRUE(text.contains(missing)) << text.toStdString();
    EXPECT_TRUE(text.contains("No such file or directory")) << text.toStdString();
    // The failed read leaves the memo's text as it was. No monitor window opens; the window that
    // stays is the main one.
    EXPECT_EQ(form.Memo2->toPlainText(), "kept");
    EXPECT_EQ(form.findChild<MonitorWindow*>("MonitorWindow"), nullptr);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(MonitorStartTest, StoredNumbersBeyondTheirBoundsTakeTheNearest) {
    // Numbers too large for an int, such as "999999999999" and "1e30", must end at the upper bound
    // and not wrap round. A text that is no number, "soon", gives 1000, and a size of 100 lies
    // within its bounds and passes unchanged.
    struct Case {
        const char* key;
        QVariant stored;
        int expected;
    } cases[] = {
        {"timeout", "999999999999", 60000}, {"timeout", -5, 10}, {"interval", "1e30", 3600000},
        {"interval", "soon", 1000},         {"downAfter", 0, 1}, {"size", 70000, 65500},
        {"commandLimit", "99999", 3600},    {"size", 100, 100},
    };
    for (const Case& c : cases) {
        QSettings().setValue(QString("Monitor/") + c.key, c.stored);
        monitor::MonitorSettings settings = monitor::LoadSettings();
        // Maps each stored key to the field it loads into, so that one loop can check different
        // settings. A new key in the cases needs an entry here, or at() throws.
        const std::map<std::string, int> loaded = {{"timeout", settings.timeoutMs},
                                                   {"interval", settings.intervalMs},
                                                   {"downAfter", settings.downAfter},
                                                   {"size", settings.size},
                                                   {"commandLimit", settings.commandLimitSeconds}};
        EXPECT_EQ(loaded.at(c.key), c.expected)
            << c.key << " " << c.stored.toString().toStdString();
        // Each case starts from defaults again; two of the keys come up twice.
        QSettings().remove("Monitor");
    }
}

TEST_F(MonitorStartTest, SettingsThatCannotBeWrittenAreSaidOnce) {
    QString file = QSettings().fileName();
    QFile::remove(file);
    // A folder in the file's place makes writing fail for any user, whereas missing write
    // permission would not stop root.
    ASSERT_TRUE(QDir().mkpath(file)); // a folder where the file goes
    {
        MonitorWindow window({"127.0.0.1"});
        // Three changed settings, each a reason to save, and yet the log may hold only one
        // complaint.
        window.MonitorInterval->setValue(500);
        window.MonitorTimeout->setValue(700);
        window.MonitorDownAfter->setValue(4);
        QStringList said = window.MonitorLog->toPlainText().split('\n').filter("Cannot save");
        ASSERT_EQ(said.size(), 1) << window.MonitorLog->toPlainText().toStdString();
        EXPECT_TRUE(said[0].contains(file)) << said[0].toStdString();
        // The failure costs only the saving: the monitor runs on, and the new value stays in
        // effect.
        EXPECT_TRUE(window.Running());
        EXPECT_EQ(window.MonitorInterval->value(), 500);
    }
    // Frees the path again, or the tests that follow could not store their settings. The window is
    // gone by now, so nothing it saves while closing recreates the file too early.
    QDir(file).removeRecursively();
}

// Restored or not, the window lies on the screen that holds the main
// window, from its title bar to its status bar (its least width may be more
// than the test screen's).
TEST_F(MonitorStartTest, OpensWithinTheMainWindowsScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // Measures the frame, title bar included. It may stick out on the right only if it starts at
    // the screen's left edge, which is the best place for a window wider than the screen.
    auto within = [&](const MonitorWindow& window) {
        QRect frame = window.frameGeometry();
        return frame.left() >= room.left() && frame.top() >= room.top() &&
               frame.bottom() <= room.bottom() &&
               (frame.right() <= room.right() || frame.left() == room.left());
    };
    TForm1 form;
    form.show();
    {
        MonitorWindow window({"127.0.0.1"}, &form);
        // Taller than the screen by 300 and moved half-way down it, so without a correction on
        // showing, the status bar would lie below the edge.
        window.resize(room.width(), room.height() + 300);
        window.move(room.left() + 10, room.top() + room.height() / 2);
        window.show();
        EXPECT_TRUE(within(window));
        EXPECT_TRUE(window.MonitorStatus->isVisible());
    }
    form.Memo2->setPlainText("127.0.0.1");
    // The second way to open, through the main window's own action, with the host taken from the
    // memo. The size and place of the window just closed may be restored here, and it must fit all
    // the same.
    form.MonitorHosts1->trigger();
    auto* window = form.findChild<MonitorWindow*>("MonitorWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(within(*window));
}

} // namespace
} // namespace monitortest
