// The one main of the test programs. tarnwick_test_main() compiles it into
// a program with the application object its tests need made first, and, for
// a lab test, with the program run again inside the lab's client namespace;
// for a test that sends or reads ICMP on loopback, with namespaces of the
// process's own entered first, so that no other process's traffic reaches it.

#include <gtest/gtest.h>

#if defined(TARNWICK_TEST_IN_LAB)
#include "tests/lab/Lab.h"
#endif
#if defined(TARNWICK_TEST_IN_PRIVATE_NETWORK)
#include "tests/probe/PrivateNetwork.h"
#endif
#if defined(TARNWICK_TEST_APPLICATION_MONITOR)
#include "tests/ui/monitor/MonitorTestSupport.h"
#elif defined(TARNWICK_TEST_APPLICATION_TARNWICK)
#include "ui/Application.h"
using Application = TApplication;
#elif defined(TARNWICK_TEST_APPLICATION_WIDGETS)
#include <QApplication>
using Application = QApplication;
#elif defined(TARNWICK_TEST_APPLICATION_CORE)
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

namespace {

int RunTests(int argc, char** argv) {
#if defined(TARNWICK_TEST_APPLICATION_MONITOR)
    return monitortest::RunMonitorTests(argc, argv);
#else
#if !defined(TARNWICK_TEST_APPLICATION_NONE)
    // Also when the tests are listed at build time, outside CTest.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
#endif
}

} // namespace

int main(int argc, char** argv) {
#if defined(TARNWICK_TEST_IN_LAB)
    return lab::Main(argc, argv, [&] { return RunTests(argc, argv); });
#elif defined(TARNWICK_TEST_IN_PRIVATE_NETWORK)
    // Before the application object, whose threads would stay outside.
    probe_test::EnterPrivateNetwork();
    const int result = RunTests(argc, argv);
    probe_test::LeavePrivateNetwork();
    return result;
#else
    return RunTests(argc, argv);
#endif
}
