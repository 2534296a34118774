#pragma once

// The main window: the host list, the result table and the Activity log;
// the batch run over the host list, the reporting of every exchange and the
// operator's direct commands. Every resolution, exchange and reverse lookup
// runs on Ping1's own thread, so that the window paints and takes input all
// along; a tick or a single-host ping that comes while one is in flight
// waits for it, as it would behind a blocking call.

#include "component/Ping.h"
#include "ui/ResultList.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>

class QAction;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;

// The batch run's state, one for the whole program.
extern bool ReplyHandled;
extern int32_t NextHostIndex;
extern int32_t MissedTicks;

// The host name registered for a dotted IPv4 text, or an empty text. Asks
// the resolver afresh at every call.
QString LookupHostName(const QString& Text);

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // Raises what Ping1 raises when its echo object cannot be set up.
    explicit TForm1(QWidget* parent = nullptr);

    // Switches between the idle and the running look.
    void ToggleBusy();

    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* SaveAs1 = nullptr;
    // Made when first needed, then kept for the window's life.
    QFileDialog* SaveDialog1 = nullptr;
    QAction* Esit1 = nullptr;
    QMenu* Monitor1 = nullptr;
    QAction* MonitorHosts1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* About1 = nullptr;
    TPing* Ping1 = nullptr;
    QPushButton* Button4 = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* Button5 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TResultList* ListView1 = nullptr;
    QPushButton* SCHHostPing = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QTimer* Timer2 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label2 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label4 = nullptr;
    QFrame* Panel4 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QLabel* Label5 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QAction* LoadHosts1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* dataloadbtn = nullptr;
    QPushButton* datasavebtn = nullptr;
    QPushButton* exportbtn = nullptr;
    QLabel* Image1 = nullptr;
    QFrame* Panel5 = nullptr;

public slots:
    void SCHHostPingClick(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void Ping1EchoRequest(QObject* Sender, TObject* Icmp);
    void Ping1EchoReply(QObject* Sender, TObject* Icmp, int32_t Status);
    void Ping1DnsLookupDone(QObject* Sender, uint16_t Error);
    void Button5Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Esit1Click(QObject* Sender);
    void Image1Click(QObject* Sender);
    void LoadHostsClick(QObject* Sender);
    void SaveAs1Click(QObject* Sender);
    void SaveRespondingClientsAs1Click(QObject* Sender);
    void Help2Click(QObject* Sender);
    void About1Click(QObject* Sender);
    void MonitorHostsClick(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildTopStrip();
    void BuildActivityPane();
    void BuildTargetDevicesPane();
    void BuildOutputPane();
    void BuildPanes();
    void BuildNonVisualParts();
    void SetTabOrder();
    void BindEvents();

    void Timer2Due();
    void EndRunIfDone();
    QFileDialog& FileDialog(QFileDialog*& dialog, const char* name);

    void AppendActivity(const QString& line);
    void AddResultRow(const QString& caption, const QString& target, const QString& hostname,
                      const QString& status);

    // Set by a double click on the banner, whose release then opens nothing.
    bool BannerReleaseIgnored = false;
    // A tick waits for the exchange in flight.
    bool TickWaiting = false;
};
