// The monitor window over loopback hosts: opened from the main window's
// menu, a second use and a changed host list, and its settings across a
// restart.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "tests/support/ModalDriver.h"
#include "tests/ui/files/FileBytes.h"
#include "ui/monitor/MonitorWindow.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>

namespace monitortest {
namespace {

using monitor::MonitorWindow;

// The row of a host in the window's model, or -1.
int RowOf(const MonitorWindow& window, const QString& host) {
    // A linear search in the model's own row order, which sorting the view doesn't touch. With a
    // host listed twice, the first row wins.
    for (int row = 0; row < window.Model()->rowCount(); ++row)
        if (window.Model()->HostAt(row) == host)
            return row;
    return -1;
}

// The text shown for a host in a column. A host without a row gives an empty string, which lets a
// check against "0" also prove that the row exists.
QString Cell(const MonitorWindow& window, const QString& host, int column) {
    int row = RowOf(window, host);
    return row < 0 ? QString() : window.Model()->index(row, column).data().toString();
}

// An empty or non-numeric cell converts to 0, so a wait on this count simply goes on while the
// host has no row yet.
int Received(const MonitorWindow& window, const QString& host) {
    return Cell(window, host, monitor::kReceivedColumn).toInt();
}

TEST(MonitorWindowTest, MenuOpensOneWindowOnTheHostListAndOffersAChangedList) {
    // The settings folder is shared by the whole test run, so values saved by an earlier test
    // would otherwise carry over.
    QSettings().remove("Monitor");
    TForm1 form;
    EXPECT_EQ(form.MonitorHosts1->objectName(), "MonitorHosts1");
    EXPECT_EQ(form.Monitor1->objectName(), "Monitor1");
    // The empty line at the end must not become a third host.
    form.Memo2->setPlainText("127.0.0.1\r\n127.0.0.2\r\n\r\n");
    form.MonitorHosts1->trigger();
    auto* window = form.findChild<MonitorWindow*>("MonitorWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Running()) << window->MonitorLog->toPlainText().toStdString();
    EXPECT_EQ(window->Hosts(), QStringList({"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(window->MonitorTable->objectName(), "MonitorTable");
    ASSERT_TRUE(WaitUntil([&] { return Received(*window, "127.0.0.2") >= 2; }));
    EXPECT_EQ(Cell(*window, "127.0.0.2", monitor::kStateColumn), "answering");
    EXPECT_EQ(Cell(*window, "127.0.0.2", monitor::kAddressColumn), "127.0.0.2");

    // The same list again: the same window, no question.
    {
        // Closing whatever modal turns up lets an unexpected question show as a count of 1 rather
        // than leave the test waiting on it.
        ModalAnswers none([](QWidget* modal) { modal->close(); });
        form.MonitorHosts1->trigger();
        EXPECT_EQ(form.findChildren<MonitorWindow*>().size(), 1);
        EXPECT_EQ(none.Count(), 0);
    }

    // A changed list, taken: the host that stays keeps its figures.
    int before = Received(*window, "127.0.0.2");
    form.Memo2->setPlainText("127.0.0.2\r\n127.0.0.3");
    // This must be in place before the action is triggered, because the question comes up during
    // the trigger. The ASSERT inside leaves the lambda alone, not the test.
    ModalAnswers yes([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Yes)->click();
    });
    form.MonitorHosts1->trigger();
    EXPECT_EQ(yes.Count(), 1);
    EXPECT_EQ(window->Hosts(), QStringList({"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(RowOf(*window, "127.0.0.1"), -1);
    // At least, not equal: replies may have come in since the count was taken. That count was 2 or
    // more, so figures starting again from 0 would fail here.
    EXPECT_GE(Received(*window, "127.0.0.2"), before);
    EXPECT_TRUE(WaitUntil([&] {
        return Received(*window, "127.0.0.3") >= 1 && Received(*window, "127.0.0.2") > before;
    }));

    // Closing stops the core and lets the window go.
    QPointer<MonitorWindow> closing(window);
    // Closing stops the core at once, but the window object goes through a deferred delete, which
    // has to be delivered by hand because no event loop is running here. After that the plain
    // pointer dangles; the QPointer turns null.
    window->close();
    EXPECT_FALSE(window->Running());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
}

// The monitor finds the hosts the command finds in the same text.
TEST(MonitorWindowTest, ReadsTheHostListAsTheCommandReadsAHostFile) {
    QSettings().remove("Monitor");
    TForm1 form;
    // Around the two hosts stand a comment line, spaces before and after a host, a comment behind
    // a host and a line holding just a tab.
    form.Memo2->setPlainText(QString::fromUtf8("\xEF\xBB\xBF# office gear\r\n127.0.0.1 \r\n"
                                               "  127.0.0.2 # printer\r\n\t\r\n"));
    form.MonitorHosts1->trigger();
    auto* window = form.findChild<MonitorWindow*>("MonitorWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Hosts(), QStringList({"127.0.0.1", "127.0.0.2"}));
    window->close();
}

TEST(MonitorWindowTest, StopHoldsTheFiguresAndStartBeginsAfresh) {
    MonitorWindow window({"127.0.0.1"});
    window.MonitorInterval->setValue(100);
    window.MonitorStart->click(); // the new interval takes effect at a start
    ASSERT_TRUE(WaitUntil([&] { return Received(window, "127.0.0.1") >= 3; }));
    window.MonitorStop->click();
    EXPECT_FALSE(window.Running());
    EXPECT_FALSE(window.MonitorStop->isEnabled());
    EXPECT_TRUE(window.MonitorStart->isEnabled());
    QString sent = Cell(window, "127.0.0.1", monitor::kSentColumn);
    // The condition never holds, so this is a pause of 400 ms, about four intervals, with events
    // still handled. A probe sent after the stop would have time to change the cell.
    WaitUntil([] { return false; }, 400);
    EXPECT_EQ(Cell(window, "127.0.0.1", monitor::kSentColumn), sent);

    // A new list while stopped shows nobody's figures.
    window.SetHosts({"127.0.0.9", "127.0.0.8"});
    // Compared as text: a missing row would read as "" and fail, where toInt() would turn it into
    // 0 and pass.
    EXPECT_EQ(Cell(window, "127.0.0.9", monitor::kSentColumn), "0");
    EXPECT_EQ(Cell(window, "127.0.0.8", monitor::kSentColumn), "0");

    window.MonitorStart->click();
    EXPECT_TRUE(window.Running());
    // Read before the test spins the event loop again, so figures left from the earlier run would
    // show up here.
    EXPECT_EQ(Cell(window, "127.0.0.8", monitor::kSentColumn).toInt(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Received(window, "127.0.0.8") >= 1; }));
}

// The table as the view sorts it; the history of the hosts selected in it.
TEST(MonitorWindowTest, ExportsTheTableAsSortedAndTheSelectedHostsHistory) {
    // This order is neither ascending nor descending, so the sorted export can't match by leaving
    // the list as it was.
    MonitorWindow window({"127.0.0.2", "127.0.0.3", "127.0.0.1"});
    window.MonitorInterval->setValue(100);
    window.MonitorStart->click();
    ASSERT_TRUE(WaitUntil([&] {
        return Received(window, "127.0.0.1") >= 2 && Received(window, "127.0.0.2") >= 2 &&
               Received(window, "127.0.0.3") >= 2;
    }));
    // Stopped first, so that the figures hold still while they are exported.
    window.MonitorStop->click();
    window.MonitorTable->sortByColumn(monitor::kHostColumn, Qt::DescendingOrder);
    window.MonitorTable->selectRow(0);
    window.MonitorTable->selectionModel()->select(
        window.SortedModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    QTemporaryDir folder;
    window.ExportTableTo(folder.filePath("table.csv"));
    // Four lines, each ended by \r\n, split into five parts, the last one empty. The size is
    // asserted because the checks below index up to 4.
    QStringList lines = QString::fromUtf8(ReadBytes(folder.filePath("table.csv"))).split("\r\n");
    ASSERT_EQ(lines.size(), 5) << "header, three rows, nothing after the last line end";
    EXPECT_TRUE(lines[0].startsWith("Host,Address,State,Sent,"));
    EXPECT_TRUE(lines[1].startsWith("127.0.0.3,127.0.0.3,answering,"));
    EXPECT_TRUE(lines[2].startsWith("127.0.0.2,"));
    EXPECT_TRUE(lines[3].startsWith("127.0.0.1,"));
    EXPECT_EQ(lines[4], "");

    window.ExportHistoryTo(folder.filePath("history.json"));
    QJsonArray hosts = QJsonDocument::fromJson(ReadBytes(folder.filePath("history.json")))
                           .object()["hosts"]
                           .toArray();
    ASSERT_EQ(hosts.size(), 2);
    EXPECT_EQ(hosts[0].toObject()["host"].toString(), "127.0.0.3"); // in list order
    EXPECT_EQ(hosts[1].toObject()["host"].toString(), "127.0.0.1");
    EXPECT_GE(hosts[1].toObject()["samples"].toArray().size(), 2);
    // The same call writes JSON or CSV by the file name's ending.
    window.ExportHistoryTo(folder.filePath("history.csv"));
    EXPECT_TRUE(ReadBytes(folder.filePath("history.csv"))
                    .startsWith("Host,Time,Outcome,RTT ms\r\n127.0.0.3,"));
}

TEST(MonitorWindowTest, SettingsSizeAndColumnWidthsSurviveARestart) {
    QSettings().remove("Monitor");
    {
        // The scope destroys the first window before the second is built, which stands in for a
        // restart. With the group removed, the values read first are the defaults.
        MonitorWindow window({"127.0.0.1"});
        EXPECT_EQ(window.MonitorInterval->value(), 1000);
        EXPECT_EQ(window.MonitorTimeout->value(), 1000);
        EXPECT_EQ(window.MonitorSize->value(), 56);
        EXPECT_EQ(window.MonitorDownAfter->value(), 3);
        EXPECT_EQ(window.MonitorCommand->text(), "");
        // Each new value differs from its default, so a setting that was not saved would be
        // noticed below.
        window.MonitorInterval->setValue(500);
        window.MonitorTimeout->setValue(700);
        window.MonitorSize->setValue(100);
        window.MonitorDownAfter->setValue(5);
        window.MonitorCommand->setText("/usr/bin/logger -t tarnwick");
        window.resize(900, 650);
        window.MonitorTable->horizontalHeader()->resizeSection(monitor::kHostColumn, 222);
        window.MonitorTable->sortByColumn(monitor::kMaxColumn, Qt::DescendingOrder);
        window.close();
    }
    MonitorWindow window({"127.0.0.1"});
    EXPECT_EQ(window.MonitorInterval->value(), 500);
    EXPECT_EQ(window.MonitorTimeout->value(), 700);
    EXPECT_EQ(window.MonitorSize->value(), 100);
    EXPECT_EQ(window.MonitorDownAfter->value(), 5);
    EXPECT_EQ(window.MonitorCommand->text(), "/usr/bin/logger -t tarnwick");
    EXPECT_EQ(window.size(), QSize(900, 650));
    EXPECT_EQ(window.MonitorTable->horizontalHeader()->sectionSize(monitor::kHostColumn), 222);
    EXPECT_EQ(window.SortedModel()->sortColumn(), monitor::kMaxColumn);
    EXPECT_EQ(window.SortedModel()->sortOrder(), Qt::DescendingOrder);
    // Otherwise windows built by later tests in this run would start with these values.
    QSettings().remove("Monitor");
}

} // namespace
} // namespace monitortest
