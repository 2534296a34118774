#pragma once

// What the program does once its application object exists: the title, the
// main window and the event loop.

#include "engine/IcmpModule.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"

#include <QString>

#include <exception>

// What the program does before its application object exists, and so
// before Qt loads any plugin: a privileged process forgets the load paths
// of its environment, opens the ICMP socket of the main window's ping
// component and those of the monitor's core while it may, and then gives
// up every privilege. False, with
// the reason on standard error, when the privilege cannot be given up.
bool PrepareTarnwick();

class TForm1;

// Runs the program until its main window closes and gives its exit code. A
// failure while the main window is built shows the start-up error box, also
// on standard error (with platform::kLetPingCommand when ICMP is not permitted), and
// gives 1 without showing the window. With --monitor, the monitor window
// opens once the event loop runs (OpenMonitorAtStart).
int StartTarnwick(TApplication& Application, const CommandLine& line = {});

// Puts the named file's hosts, or the ones the monitor watched last, into
// the host list and opens the monitor window on them. An unreadable file
// raises its error (the default error box names file and reason) and
// leaves the host list as it was.
void OpenMonitorAtStart(TForm1& Form1, const CommandLine& line);

// The start-up error box's text: the error's class and its message, and for
// a missing ICMP handle, by the reasons the sockets gave, what lets the
// program ping or what the system said.
QString StartupErrorText(const std::exception& error, const platform::IcmpOpenFailure& failure);
