#pragma once

// Acting as another user, for the faults that root's privilege hides and for
// files that other users own. Needs root.

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

// nobody, and a second unprivileged user that needs no account: files and
// processes carry only its number.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kOtherUser = 64817;

// The process acts as the user (and the group of the same number) while this
// lives.
class AsUser {
public:
    explicit AsUser(uid_t user) {
        EXPECT_EQ(::setegid(user), 0) << std::strerror(errno);
        EXPECT_EQ(::seteuid(user), 0) << std::strerror(errno);
    }
    ~AsUser() {
        EXPECT_EQ(::seteuid(0), 0) << std::strerror(errno);
        EXPECT_EQ(::setegid(0), 0) << std::strerror(errno);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
};

class AsNobody : public AsUser {
public:
    AsNobody()
        : AsUser(kNobody) {}
};
