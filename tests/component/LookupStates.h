#pragma once

// The asynchronous lookup's states as one table of cases. Each case drives a
// component ("ping", and a second one, "other", where it says so) through a
// few steps and then settles it: whatever is still resolving is let go, every
// lookup thread is waited for and every queued message is delivered. The
// expected trace has one line per step and one for the settling, each
// "what was done: what it fired or raised -> the state after it".
//
// The cases with names that only the lab's hosts file knows run in the lab's
// program; the others use a resolver of the test's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct LookupStep {
    enum class Kind { Start, Cancel, AwaitQueued, Deliver, Release, Post, Send };
    Kind kind;
    bool other = false;         // the second component, not ping
    std::string name;           // Start
    uint32_t message = 0;       // Post, Send
    bool pendingHandle = false; // Post: wParam is the pending handle, not 0
    int32_t lParam = 0;         // Post
};

enum class Resolver { Fake, Lab };

struct LookupCase {
    std::string title;
    Resolver resolver;
    std::vector<LookupStep> steps;
    std::vector<std::string> trace;
};

inline void PrintTo(const LookupCase& lookupCase, std::ostream* out) {
    *out << lookupCase.title;
}

std::vector<LookupCase> LookupCases(Resolver resolver);
std::string LookupCaseName(const testing::TestParamInfo<LookupCase>& info);
void RunLookupCase(const LookupCase& lookupCase);
