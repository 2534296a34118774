#pragma once

// What the program does once its application object exists: the title, the
// main window and the event loop.

#include "ui/Application.h"

#include <QString>

#include <exception>

// Runs the program until its main window closes and gives its exit code. A
// failure while the main window is built shows the start-up error box, also
// on standard error (with kLetPingCommand when ICMP is not permitted), and
// gives 1 without showing the window.
int StartTarnwick(TApplication& Application);

// What lets every group of the machine's users ping without privilege.
inline constexpr const char* kLetPingCommand =
    "sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";

// The start-up error box's text: the error's class and its message, and for
// a missing ICMP handle what lets the program ping.
QString StartupErrorText(const std::exception& error);
