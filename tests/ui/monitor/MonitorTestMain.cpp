// The main of the monitor's test programs outside the lab.

#include "tests/ui/monitor/MonitorTestSupport.h"

int main(int argc, char** argv) {
    return monitortest::RunMonitorTests(argc, argv);
}
