// The main of the window's test programs: a real application object on the
// offscreen platform, as the program makes it.

#include "ui/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Also when the tests are listed at build time, outside CTest.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
