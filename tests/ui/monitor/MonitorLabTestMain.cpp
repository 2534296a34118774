// The main of the monitor's lab test program: as MonitorTestMain.cpp, run
// again inside the lab's client namespace.

#include "tests/lab/Lab.h"
#include "tests/ui/monitor/MonitorTestSupport.h"

int main(int argc, char** argv) {
    return lab::Main(argc, argv, [&] { return monitortest::RunMonitorTests(argc, argv); });
}
