#pragma once

// Internal: each file of the real layer adds its operations to the table.

#include "engine/Platform.h"

namespace platform::real {

void AddModuleOperations(Operations& operations);  // Module.cpp
void AddWinsockOperations(Operations& operations); // WinSock_linux.cpp

} // namespace platform::real
