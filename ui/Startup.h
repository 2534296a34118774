#pragma once

// What the program does once its application object exists: the title, the
// main window and the event loop.

#include "engine/IcmpModule.h"
#include "ui/Application.h"

#include <QString>

#include <exception>

// What the program does before its application object exists, and so
// before Qt loads any plugin: a privileged process forgets the load paths
// of its environment, opens the ICMP socket of the main window's ping
// component while it may, and then gives up every privilege. False, with
// the reason on standard error, when the privilege cannot be given up.
bool PrepareTarnwick();

// Runs the program until its main window closes and gives its exit code. A
// failure while the main window is built shows the start-up error box, also
// on standard error (with platform::kLetPingCommand when ICMP is not permitted), and
// gives 1 without showing the window.
int StartTarnwick(TApplication& Application);

// The start-up error box's text: the error's class and its message, and for
// a missing ICMP handle, by the reasons the sockets gave, what lets the
// program ping or what the system said.
QString StartupErrorText(const std::exception& error, const platform::IcmpOpenFailure& failure);
