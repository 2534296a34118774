#pragma once

#include <unistd.h>

namespace probe::detail {

// A descriptor closed with its owner, also when a constructor throws.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (value_ >= 0)
            ::close(value_);
    }
    Fd& operator=(int value) {
        value_ = value;
        return *this;
    }
    operator int() const { return value_; }

private:
    int value_ = -1;
};

} // namespace probe::detail
