// The main of the window's lab test programs: as WindowTestMain.cpp, run
// again inside the lab's client namespace.

#include "tests/lab/Lab.h"
#include "ui/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    return lab::Main(argc, argv, [&] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        TApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    });
}
