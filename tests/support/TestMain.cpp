// The one main of the test programs. tarnwick_test_main() compiles it into
// a program with the application object its tests need made first, and, for
// a lab test, with the program run again inside the lab's client namespace;
// for the prober's loopback tests, with namespaces of the process's own
// entered before the tests.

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
#if defined(TARNWICK_TEST_IN_PRIVATE_NETWORK)
    probe_test::EnterPrivateNetwork();
    const int result = RUN_ALL_TESTS();
    probe_test::LeavePrivateNetwork();
    return result;
#else
    return RUN_ALL_TESTS();
#endif
#endif
}

} // namespace

int main(int argc, char** argv) {
#if defined(TARNWICK_TEST_IN_LAB)
    return lab::Main(argc, argv, [&] { return RunTests(argc, argv); });
#else
    return RunTests(argc, argv);
#endif
}
