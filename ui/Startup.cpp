/*
 * Takes the program from its privileged first steps to the end of the event loop. Sockets are
 * reserved and privileges dropped first; the main window is built later, and an exception from its
 * constructor becomes one text, used for both standard error and a message box. Why ICMP could not
 * be opened travels beside the exception, in an IcmpOpenFailure, and selects the hint added to
 * that text.
 */
#include "ui/Startup.h"

#include "engine/Icmp.h"
#include "engine/Privilege.h"
#include "ui/HostListFile.h"
#include "ui/ProductFacts.h"
#include "ui/Unit1.h"
#include "ui/monitor/MonitorSettings.h"
#include "ui/monitor/ProbeSession.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

// typeid on the reference yields the thrown object's dynamic class, for example
// "St13runtime_error", which demangles to "std::runtime_error". The demangled buffer comes from
// malloc, hence std::free; if demangling fails, the mangled name is used.
QString ClassName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 ? demangled.get() : mangled);
}

// The one ICMP object of the main window; the monitor's core reserves its own.
constexpr int kIcmpSockets = 1;

// Type and exact wording must both match: if the engine's message changes, the hint and the
// printed command silently disappear.
bool LacksPingHandle(const std::exception& error) {
    return dynamic_cast<const TICMPException*>(&error) != nullptr &&
           std::string(error.what()) == "Unable to get ping handle";
}

QString PingHandleHint(const platform::IcmpOpenFailure& failure) {
    if (platform::IsPrivilegeProblem(failure))
        return QString::fromLatin1(platform::kLetPingHint);
    // The datagram socket's error wins; the raw socket's is used only when the former is 0.
    int error = failure.DatagramError != 0 ? failure.DatagramError : failure.RawError;
    return QStringLiteral("No ICMP socket could be opened: %1.")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

void ShowStartupError(const std::exception& error, const platform::IcmpOpenFailure& failure) {
    QMessageBox box(QMessageBox::Critical, TApplication::Title(), StartupErrorText(error, failure),
                    QMessageBox::Ok);
    box.exec();
}

// For whoever started the program from a terminal, with the command to paste.
void PrintStartupError(const std::exception& error, const platform::IcmpOpenFailure& failure) {
    std::fprintf(stderr, "%s\n", StartupErrorText(error, failure).toLocal8Bit().constData());
    if (LacksPingHandle(error) && platform::IsPrivilegeProblem(failure))
        std::fprintf(stderr, "%s\n", platform::kLetPingCommand);
}

} // namespace

bool PrepareTarnwick() {
    platform::IgnoreLoadPathsWhenPrivileged();
    // Whatever it cannot open now, creating the ICMP object reports later,
    // and starting the monitor.
    platform::ReserveIcmpSockets(kIcmpSockets);
    // Both reservations must precede DropCapabilities, since afterwards the process no longer has
    // the privilege that opening a socket may need.
    monitor::ReserveProbeSockets();
    try {
        platform::DropCapabilities();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick: %s\n", error.what());
        return false;
    }
    return true;
}

QString StartupErrorText(const std::exception& error, const platform::IcmpOpenFailure& failure) {
    // The two-argument arg() fills both places in one pass, so a "%1" inside the message stays as
    // it is.
    QString text = QStringLiteral("Exception %1: %2")
                       .arg(ClassName(error), ErrorBoxText(QString::fromLocal8Bit(error.what())));
    if (LacksPingHandle(error))
        text += QLatin1Char('\n') + PingHandleHint(failure);
    return text;
}

void OpenMonitorAtStart(TForm1& Form1, const CommandLine& line) {
    // A throw while loading skips the click below, so no monitor opens on a stale list.
    if (line.hostFile)
        LoadHostList(QString::fromLocal8Bit(*line.hostFile), *Form1.Memo2);
    else
        Form1.Memo2->setPlainText(monitor::LoadWatchedHosts().join(QLatin1Char('\n')));
    Form1.MonitorHostsClick(nullptr);
}

int StartTarnwick(TApplication& Application, const CommandLine& line) {
    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>();
    } catch (const std::exception& error) {
        // Fetched once, so that the terminal and the box explain the same failure. Printing comes
        // first because the box blocks until it is closed.
        const platform::IcmpOpenFailure failure = platform::LastIcmpOpenFailure();
        PrintStartupError(error, failure);
        ShowStartupError(error, failure);
        return 1;
    }
    Form1->show();
    if (line.monitor)
        // Queued, so that the window is up first and a failure reaches the
        // default error box as every handler's does.
        QMetaObject::invokeMethod(
            Form1.get(),
            [&Form1, line] { TApplication::RunHandler([&] { OpenMonitorAtStart(*Form1, line); }); },
            Qt::QueuedConnection);
    // Form1 is a local that outlives this loop, which is why the queued call may hold a reference
    // to it.
    return Application.exec();
}
