#include "ui/Startup.h"

#include "engine/Icmp.h"
#include "ui/Maker.h"
#include "ui/Unit1.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

QString ClassName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 ? demangled.get() : mangled);
}

bool LacksPingHandle(const std::exception& error) {
    return dynamic_cast<const TICMPException*>(&error) != nullptr &&
           std::string(error.what()) == "Unable to get ping handle";
}

void ShowStartupError(const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, TApplication::Title(), StartupErrorText(error),
                    QMessageBox::Ok);
    box.exec();
}

// For whoever started the program from a terminal, with the command to paste.
void PrintStartupError(const std::exception& error) {
    std::fprintf(stderr, "%s\n", StartupErrorText(error).toLocal8Bit().constData());
    if (LacksPingHandle(error))
        std::fprintf(stderr, "%s\n", kLetPingCommand);
}

} // namespace

QString StartupErrorText(const std::exception& error) {
    QString text = QStringLiteral("Exception %1: %2")
                       .arg(ClassName(error), ErrorBoxText(QString::fromLocal8Bit(error.what())));
    if (LacksPingHandle(error))
        text += QStringLiteral("\nLet Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW.");
    return text;
}

int StartTarnwick(TApplication& Application) {
    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>();
    } catch (const std::exception& error) {
        PrintStartupError(error);
        ShowStartupError(error);
        return 1;
    }
    Form1->show();
    return Application.exec();
}
