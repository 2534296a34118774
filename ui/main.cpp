// Tarnwick: pings a list of network devices in turn and reports each outcome.

#include "ui/Application.h"
#include "ui/Startup.h"

int main(int argc, char** argv) {
    if (!PrepareTarnwick())
        return 1;
    TApplication Application(argc, argv);
    return StartTarnwick(Application);
}
