// Linked into a program to end it at its first painted frame: the watcher
// goes onto the application as Qt builds it, so the program's own main runs
// as it is.

#include "bench/FirstFrame.h"

namespace {

void WatchForTheFirstFrame() {
    EndAtFirstFrame(*QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchForTheFirstFrame)
