// The history as the program itself keeps it, started from outside with
// `tarnwick --monitor FILE`: killed at any moment it loses at most its last
// seconds and leaves a sound file, and a second instance on the same file
// reads it, says so, and corrupts nothing.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

namespace {

// One value of a query on the file, read-only; "" where there is none.
std::string Query(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(file.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class HistoryProcessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        QFile hosts(home_.filePath("hosts.txt"));
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write("127.0.0.1\n::1\n");
        hosts.close();
        history_ = home_.filePath("data/Quillmere/Tarnwick/history.sqlite");
    }

    // The program on the offscreen platform with a home of the test's own;
    // what it says on standard error is kept where asked for.
    void Start(QProcess& program, bool keepErrors = false) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_DATA_HOME", home_.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        environment.insert("XDG_RUNTIME_DIR", home_.path());
        program.setProcessEnvironment(environment);
        program.setStandardOutputFile(QProcess::nullDevice());
        if (!keepErrors)
            program.setStandardErrorFile(QProcess::nullDevice());
        program.start(TARNWICK_PROGRAM, {"--monitor", home_.filePath("hosts.txt")});
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    int Samples() const {
        return std::atoi(Query(history_, "SELECT count(*) FROM samples").c_str());
    }

    bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs)
            QThread::msleep(50);
        return done();
    }

    QTemporaryDir home_;
    QString history_;
};

TEST_F(HistoryProcessTest, KilledWhileRecordingItKeepsAllButTheLastSecondsInASoundFile) {
    QProcess program;
    Start(program);
    ASSERT_TRUE(WaitFor([&] { return Samples() >= 6; }, 15000)) << Samples();
    QThread::msleep(2500); // well into the next second's batch
    double killedAt = Now();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    program.waitForFinished(5000);

    EXPECT_EQ(Query(history_, "PRAGMA integrity_check"), "ok");
    double last = std::atof(Query(history_, "SELECT max(time) FROM samples").c_str());
    // One request a second for each host: what came more than two seconds
    // (and an interval) before the kill is in the file.
    EXPECT_GT(last, killedAt - 3.0) << "the last sample kept";
    EXPECT_EQ(Query(history_, "SELECT count(DISTINCT host) FROM samples"), "2");
}

TEST_F(HistoryProcessTest, ASecondInstanceReadsTheFileTheFirstRecordsAndSaysSo) {
    QProcess first;
    Start(first);
    ASSERT_TRUE(WaitFor([&] { return Samples() >= 2; }, 15000)) << Samples();
    QProcess second;
    Start(second, true);
    QByteArray said;
    EXPECT_TRUE(WaitFor(
        [&] {
            said += second.readAllStandardError();
            second.waitForReadyRead(50);
            return said.contains("another process records into");
        },
        10000))
        << said.toStdString();
    int before = Samples();
    EXPECT_TRUE(WaitFor([&] { return Samples() > before + 2; }, 10000)) << "the first goes on";
    second.terminate();
    first.terminate();
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(Query(history_, "PRAGMA integrity_check"), "ok");
}

} // namespace
