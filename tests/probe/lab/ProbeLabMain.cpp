/*
 * Runs all linked GoogleTest tests inside the callback given to lab::Main.
 */
#include "tests/lab/Lab.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    return lab::Main(argc, argv, [&] {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    });
}
