// The alerts of a state change on their own: the log line and the
// operator's command.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "ui/monitor/Alerts.h"

#include <QFile>
#include <QTemporaryDir>

namespace monitortest {
namespace {

monitor::StateChange Change(const char* host, probe::State from, probe::State to) {
    return {QString::fromUtf8(host), from, to,
            QDateTime(QDate(2026, 12, 31), QTime(10, 45, 12), Qt::LocalTime)};
}

// A script that writes each of its arguments on a line of the file named by
// its first.
QString WriteArgvScript(const QTemporaryDir& folder) {
    QString script = folder.filePath("alert.sh");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nout=$1\nshift\nprintf '%s\\n' \"$@\" > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

QString ReadWhenThere(const QString& fileName) {
    QFile file(fileName);
    WaitUntil([&] { return file.exists(); }, 10000);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no file>");
    return QString::fromUtf8(file.readAll());
}

TEST(AlertTest, LogLineTellsTimeHostAndNewState) {
    using probe::State;
    EXPECT_EQ(monitor::StateChangeLine(Change("printer", State::Answering, State::NotAnswering)),
              "2026-12-31 10:45:12  printer is not answering");
    EXPECT_EQ(monitor::StateChangeLine(Change("printer", State::NotAnswering, State::Answering)),
              "2026-12-31 10:45:12  printer is answering");
    EXPECT_EQ(monitor::StateChangeLine(Change("ghost", State::Unknown, State::Unresolvable)),
              "2026-12-31 10:45:12  ghost is unresolvable");
}

// The host and the state reach the command as arguments of their own, with
// blanks and shell characters as they are.
TEST(AlertTest, CommandGetsHostAndStateAsItsLastArgumentsWithoutAShell) {
    QTemporaryDir folder;
    QString script = WriteArgvScript(folder);
    QString out = folder.filePath("argv");
    QString marker = folder.filePath("touched");
    std::string host = "a;touch " + marker.toStdString() + " $(x)";
    auto change = Change(host.c_str(), probe::State::Answering, probe::State::NotAnswering);

    std::vector<std::string> words =
        monitor::CommandWords("\"" + script + "\" " + out + " \"fixed arg\"");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[2], "fixed arg");
    EXPECT_TRUE(monitor::CommandWords("  ").empty()) << "no command, nothing to run";

    monitor::CommandRunner runner([](const std::string&) {});
    runner.Submit(words, std::chrono::seconds(10), monitor::ForCommand(change));
    EXPECT_EQ(ReadWhenThere(out),
              "fixed arg\n" + QString::fromStdString(host) + "\nnot answering\n");
    EXPECT_FALSE(QFile::exists(marker));
}

} // namespace
} // namespace monitortest
