#pragma once

// Windows Sockets of the real layer, over glibc: a counted start-up, address
// conversion and the two resolvers.

#include "engine/Platform.h"

namespace platform {

// Windows Sockets start-ups not cleaned up.
int WinsockStartupCount();

namespace real {
void AddWinsockOperations(Operations& operations);
} // namespace real

} // namespace platform
