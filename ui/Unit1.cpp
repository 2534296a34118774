#include "ui/Unit1.h"

#include "engine/Platform.h"
#include "ui/About.h"
#include "ui/Application.h"
#include "ui/FileCommands.h"
#include "ui/MemoLines.h"
#include "ui/OKCANCL2.h"
#include "ui/ProductFacts.h"
#include "ui/WindowHelpers.h"
#include "ui/monitor/MonitorWindow.h"

#include <QFileDialog>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <utility>

bool ReplyHandled = false;
int32_t NextHostIndex = 0;
int32_t MissedTicks = 0;

namespace {

// An exchange is given up at the first tick after more than this many ticks
// found it unreported: three ticks report it as failed, the fourth gives up.
constexpr int32_t kTicksBeforeGivingUp = 2;
const QString kNoAddress = QStringLiteral("- - -");
const QString kFailedToRespond = QStringLiteral("Failed to respond");
const QString kUnspecifiedAddress = QStringLiteral("0.0.0.0");

// The component's strings are bytes in the locale's encoding.
QString DecodeLocal(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

std::string EncodeLocal(const QString& text) {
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

} // namespace

QString LookupHostName(const QString& Text) {
    platform::WSADATA data;
    const int32_t startup = platform::WSAStartup(platform::kWinsockVersion, &data);
    const std::string dotted = EncodeLocal(Text);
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
    // Focus would fall from the disabled button into the Activity log.
    if (SCHHostPing->hasFocus())
        Memo2->setFocus();
    SCHHostPing->setEnabled(false);
    Enable(Timer2);
    ReplyHandled = true;
    ToggleBusy();
}

void TForm1::Timer2Timer(QObject*) {
    if (MissedTicks > kTicksBeforeGivingUp) {
        MissedTicks = 0;
        ReplyHandled = true;
        AddResultRow(kNoAddress, DecodeLocal(Ping1->Address()), kNoAddress, kFailedToRespond);
    }
    if (!ReplyHandled) {
        AppendActivity(QStringLiteral("Pinging: ") + DecodeLocal(Ping1->Address()) +
                       QStringLiteral(" failed."));
        ++MissedTicks;
    }
    if (LineCount(*Memo2) > NextHostIndex && ReplyHandled) {
        // Through the empty text, every send changes the address and so
        // resolves its line afresh.
        Ping1->SetAddress(std::string());
        Ping1->SetAddress(EncodeLocal(LineAt(*Memo2, NextHostIndex)));
        ++NextHostIndex;
        ReplyHandled = false;
        AppendActivity(QStringLiteral("APP:  Sending ") + QString::number(Ping1->Size()) +
                       QStringLiteral(" bytes to (") + DecodeLocal(Ping1->Address()) +
                       QStringLiteral(")"));
        // The end step comes once the exchange has been reported, as after a
        // blocking call; a handler that raised ends the tick there.
        Ping1->StartEcho([this] { EndRunIfDone(); });
        return;
    }
    EndRunIfDone();
}

void TForm1::EndRunIfDone() {
    if (LineCount(*Memo2) <= NextHostIndex) {
        SCHHostPing->setEnabled(true);
        ReplyHandled = false;
        Timer2->stop();
        ToggleBusy();
    }
}

// Ticks that fall due while an exchange is in flight make one tick once it
// has ended, and the next comes a whole interval after that one.
void TForm1::Timer2Due() {
    if (!Ping1->Busy()) {
        Timer2Timer(Timer2);
        return;
    }
    if (std::exchange(TickWaiting, true))
        return;
    Ping1->WhenIdle([this] {
        TickWaiting = false;
        if (!Timer2->isActive())
            return;
        Timer2->start();
        Timer2Timer(Timer2);
    });
}

void TForm1::ToggleBusy() {
    // The window's own cursor records the state: the arrow is idle.
    const bool becomeBusy = cursor().shape() == Qt::ArrowCursor;
    for (QWidget* control : {static_cast<QWidget*>(this), static_cast<QWidget*>(Memo1),
                             static_cast<QWidget*>(ListView1), static_cast<QWidget*>(Panel1),
                             static_cast<QWidget*>(Memo2)})
        ShowBusyCursor(control, becomeBusy);
    const QString title = TApplication::Title();
    setWindowTitle(becomeBusy ? title + QStringLiteral(" - Busy") : title);
}

void TForm1::Ping1EchoRequest(QObject*, TObject*) {
    AppendActivity(QStringLiteral("ICMP: Sending ") + QString::number(Ping1->Size()) +
                   QStringLiteral(" bytes to (") + DecodeLocal(Ping1->ResolvedIP()) +
                   QStringLiteral(") (Hostname:") + DecodeLocal(Ping1->Address()) +
                   QStringLiteral(")"));
}

void TForm1::Ping1EchoReply(QObject*, TObject*, int32_t Status) {
    if (Status != 0) {
        AppendActivity(QStringLiteral("Received ") + QString::number(Ping1->LastReply().DataSize) +
                       QStringLiteral(" bytes from ") + DecodeLocal(Ping1->ResolvedIP()) +
                       QStringLiteral(" in ") + QString::number(Ping1->LastReply().RoundTripTime) +
                       QStringLiteral(" msecs"));
        if (DecodeLocal(Ping1->ResolvedIP()) != kUnspecifiedAddress) {
            // The row and the flag wait for the reverse lookup, off this thread.
            const QString address = DecodeLocal(Ping1->ResolvedIP());
            const QString target = DecodeLocal(Ping1->Address());
            auto hostname = std::make_shared<QString>();
            Ping1->RunOffThread([address, hostname] { *hostname = LookupHostName(address); },
                                [this, address, target, hostname] {
                                    AddResultRow(address, target, *hostname,
                                                 QStringLiteral("Success"));
                                    ReplyHandled = true;
                                });
            return;
        }
    } else {
        AppendActivity(QStringLiteral("Cannot ping host      (") +
                       DecodeLocal(Ping1->ResolvedIP()) + QStringLiteral(") : ") +
                       DecodeLocal(Ping1->StatusText()) + QStringLiteral(". Status = ") +
                       QString::number(Ping1->LastReply().Status));
        if (DecodeLocal(Ping1->ResolvedIP()) != kUnspecifiedAddress)
            AddResultRow(DecodeLocal(Ping1->ResolvedIP()), DecodeLocal(Ping1->Address()),
                         DecodeLocal(Ping1->ResolvedName()), kFailedToRespond);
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
    Ping1->WhenIdle([this, target] {
        Ping1->SetAddress(EncodeLocal(target));
        AppendActivity(QStringLiteral("Attempting to ping host: ") + DecodeLocal(Ping1->Address()));
        Ping1->StartEcho();
    });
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
    OpenMakersAddress();
}

void TForm1::LoadHostsClick(QObject*) {
    LoadHosts(FileDialog(OpenDialog1, "OpenDialog1"), *Memo2);
}

void TForm1::SaveAs1Click(QObject*) {
    SaveHosts(FileDialog(SaveDialog1, "SaveDialog1"), *Memo2);
}

void TForm1::SaveRespondingClientsAs1Click(QObject*) {
    ExportResults(FileDialog(SaveDialog1, "SaveDialog1"), *ListView1);
}

// Built at the first use, which spares the start-up most of its time and
// memory, and kept, so that it proposes the name confirmed last.
QFileDialog& TForm1::FileDialog(QFileDialog*& dialog, const char* name) {
    if (dialog == nullptr) {
        dialog = new QFileDialog(this);
        dialog->setObjectName(name);
        // Qt's own dialog on every desktop: a portal's handles the proposed
        // name its own way.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
    }
    return *dialog;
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
