// tarnwick_lab_sweep: removes the labs that dead runs left behind. CTest runs
// it after the lab tests; it is also the way to tidy up by hand.

#include "tests/lab/LabSetup.h"

#include <cstdio>
#include <unistd.h>

int main() {
    if (::geteuid() != 0) {
        std::puts("lab sweep: not root, so no lab can have been built; nothing to do");
        return 0;
    }
    lab::setup::SweepDeadLabs();
    return 0;
}
