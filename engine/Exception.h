#pragma once

#include <stdexcept>
#include <string>

// Root of the exceptions that set-up code raises; the message is what().
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
