#include "ui/Unit1.h"

#include "engine/Platform.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/FileCommands.h"
#include "ui/Maker.h"
#include "ui/MemoLines.h"
#include "ui/OKCANCL2.h"
#include "ui/monitor/MonitorWindow.h"

#include <QDesktopServices>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <utility>

bool ReplyHandled = false;
int32_t NextHostIndex = 0;
int32_t MissedTicks = 0;

namespace {

// Ticks that may find an exchange unreported before it is given up.
constexpr int32_t kTicksBeforeGivingUp = 2;
constexpr uint16_t kWinsockVersion = 0x0101;
const QString kNoAddress = QStringLiteral("- - -");
const QString kFailedToRespond = QStringLiteral("Failed to respond");
const QString kUnspecifiedAddress = QStringLiteral("0.0.0.0");

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

std::string Bytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// A scroll area shows its viewport's cursor over its content, so the busy
// cursor goes there as well; idle, a text box shows its text cursor again.
void ShowBusyCursor(QWidget* control, bool busy) {
    if (busy)
        control->setCursor(Qt::BusyCursor);
    else
        control->unsetCursor();
    auto* area = qobject_cast<QAbstractScrollArea*>(control);
    if (area == nullptr)
        return;
    if (busy)
        area->viewport()->setCursor(Qt::BusyCursor);
    else if (qobject_cast<QPlainTextEdit*>(control) != nullptr)
        area->viewport()->setCursor(Qt::IBeamCursor);
    else
        area->viewport()->unsetCursor();
}

// Like a disabled timer being enabled: a running one goes on undisturbed.
void Enable(QTimer* timer) {
    if (!timer->isActive())
        timer->start();
}

bool IsClick(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton &&
           static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
}

} // namespace

QString LookupHostName(const QString& Text) {
    platform::WSADATA data;
    const int32_t startup = platform::WSAStartup(kWinsockVersion, &data);
    const std::string dotted = Bytes(Text);
    const std::optional<std::string> name =
        platform::gethostbyaddr(platform::inet_addr(dotted.c_str()));
    QString result = name ? QString::fromLocal8Bit(*name) : QString();
    if (startup == 0)
        platform::WSACleanup();
    return result;
}

void TForm1::AppendActivity(const QString& line) {
    Memo1->appendPlainText(line);
}

void TForm1::AddResultRow(const QString& caption, const QString& target, const QString& hostname,
                          const QString& status) {
    ListView1->addTopLevelItem(new QTreeWidgetItem({caption, target, hostname, status}));
}

void TForm1::SCHHostPingClick(QObject*) {
    NextHostIndex = 0;
    MissedTicks = 0;
    if (LineCount(*Memo2) <= 0)
        return;
    SCHHostPing->setEnabled(false);
    Enable(Timer2);
    ReplyHandled = true;
    ToggleBusy();
}

void TForm1::Timer2Timer(QObject*) {
    if (MissedTicks > kTicksBeforeGivingUp) {
        MissedTicks = 0;
        ReplyHandled = true;
        AddResultRow(kNoAddress, Text(Ping1->Address()), kNoAddress, kFailedToRespond);
    }
    if (!ReplyHandled) {
        AppendActivity(QStringLiteral("Pinging: ") + Text(Ping1->Address()) +
                       QStringLiteral(" failed."));
        ++MissedTicks;
    }
    if (LineCount(*Memo2) > NextHostIndex && ReplyHandled) {
        // Through the empty text, every send changes the address and so
        // resolves its line afresh.
        Ping1->SetAddress(std::string());
        Ping1->SetAddress(Bytes(LineAt(*Memo2, NextHostIndex)));
        ++NextHostIndex;
        ReplyHandled = false;
        AppendActivity(QStringLiteral("APP:  Sending ") + QString::number(Ping1->Size()) +
                       QStringLiteral(" bytes to (") + Text(Ping1->Address()) +
                       QStringLiteral(")"));
        Ping1->SendEcho();
    }
    if (LineCount(*Memo2) <= NextHostIndex) {
        SCHHostPing->setEnabled(true);
        ReplyHandled = false;
        Timer2->stop();
        ToggleBusy();
    }
}

void TForm1::ToggleBusy() {
    // The window's own cursor records the state: the arrow is idle.
    const bool becomeBusy = cursor().shape() == Qt::ArrowCursor;
    for (QWidget* control : {static_cast<QWidget*>(this), static_cast<QWidget*>(Memo1),
                             static_cast<QWidget*>(ListView1), static_cast<QWidget*>(Panel1),
                             static_cast<QWidget*>(Memo2)})
        ShowBusyCursor(control, becomeBusy);
    setWindowTitle(becomeBusy ? QStringLiteral("Tarnwick - Busy") : QStringLiteral("Tarnwick"));
}

void TForm1::Ping1EchoRequest(QObject*, TObject*) {
    AppendActivity(QStringLiteral("ICMP: Sending ") + QString::number(Ping1->Size()) +
                   QStringLiteral(" bytes to (") + Text(Ping1->ResolvedIP()) +
                   QStringLiteral(") (Hostname:") + Text(Ping1->Address()) + QStringLiteral(")"));
}

void TForm1::Ping1EchoReply(QObject*, TObject*, int32_t Status) {
    if (Status != 0) {
        AppendActivity(QStringLiteral("Received ") + QString::number(Ping1->LastReply().DataSize) +
                       QStringLiteral(" bytes from ") + Text(Ping1->ResolvedIP()) +
                       QStringLiteral(" in ") + QString::number(Ping1->LastReply().RoundTripTime) +
                       QStringLiteral(" msecs"));
        if (Text(Ping1->ResolvedIP()) != kUnspecifiedAddress)
            AddResultRow(Text(Ping1->ResolvedIP()), Text(Ping1->Address()),
                         LookupHostName(Text(Ping1->ResolvedIP())), QStringLiteral("Success"));
    } else {
        AppendActivity(QStringLiteral("Cannot ping host      (") + Text(Ping1->ResolvedIP()) +
                       QStringLiteral(") : ") + Text(Ping1->StatusText()) +
                       QStringLiteral(". Status = ") + QString::number(Ping1->LastReply().Status));
        if (Text(Ping1->ResolvedIP()) != kUnspecifiedAddress)
            AddResultRow(Text(Ping1->ResolvedIP()), Text(Ping1->Address()),
                         Text(Ping1->ResolvedName()), kFailedToRespond);
    }
    ReplyHandled = true;
}

void TForm1::Ping1DnsLookupDone(QObject*, uint16_t Error) {
    AppendActivity(QStringLiteral("Error: ") + QString::number(Error));
}

void TForm1::Button5Click(QObject*) {
    const QString preset = QStringLiteral("localhost");
    bool confirmed = false;
    QString target = QInputDialog::getText(this, QStringLiteral("Input Hostname"),
                                           QStringLiteral("Please type host to ping"),
                                           QLineEdit::Normal, preset, &confirmed);
    if (!confirmed)
        target = preset;
    Ping1->SetAddress(Bytes(target));
    AppendActivity(QStringLiteral("Attempting to ping host: ") + Text(Ping1->Address()));
    Ping1->SendEcho();
}

void TForm1::Button1Click(QObject*) {
    ListView1->clear();
}

void TForm1::Button2Click(QObject*) {
    Memo1->clear();
}

void TForm1::Button4Click(QObject*) {
    Memo2->clear();
}

void TForm1::Esit1Click(QObject*) {
    close();
}

void TForm1::Image1Click(QObject*) {
    // What the browser makes of it is not ours to report.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerUrl)));
}

void TForm1::LoadHostsClick(QObject*) {
    LoadHosts(*OpenDialog1, *Memo2);
}

void TForm1::SaveAs1Click(QObject*) {
    SaveHosts(*SaveDialog1, *Memo2);
}

void TForm1::SaveRespondingClientsAs1Click(QObject*) {
    ExportResults(*SaveDialog1, *ListView1);
}

// Each showing gets a fresh dialog, gone once it has closed.
void TForm1::Help2Click(QObject*) {
    TOKRightDlg2().exec();
}

void TForm1::About1Click(QObject*) {
    TAboutBox().exec();
}

void TForm1::MonitorHostsClick(QObject*) {
    QStringList hosts;
    for (int32_t i = 0; i < LineCount(*Memo2); ++i)
        hosts << LineAt(*Memo2, i);
    monitor::ShowMonitor(this, hosts);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Image1 && watched != Panel5)
        return QMainWindow::eventFilter(watched, event);
    // The second press of a double click is no click of its own, nor is
    // the release after it.
    if (event->type() == QEvent::MouseButtonDblClick) {
        BannerReleaseIgnored = true;
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && std::exchange(BannerReleaseIgnored, false))
        return true;
    if (IsClick(watched, event)) {
        TApplication::RunHandler([this, watched] { Image1Click(watched); });
        return true; // the strip around the picture would see the same click again
    }
    return QMainWindow::eventFilter(watched, event);
}
