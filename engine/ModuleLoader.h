#pragma once

// The module loader of the real layer: the only module there is, the
// built-in ICMP module (engine/IcmpModule.h), and its entry points.

#include "engine/Platform.h"

namespace platform {

// The entry point of the built-in ICMP module of that name, nullptr for a
// name it does not have. Each entry point calls the operations in place
// when it is called (Operations::IcmpCreateFile and the other two), so that
// a test's fake answers for the module the engine loaded.
FARPROC IcmpModuleEntry(const char* name);

// Modules loaded and not freed.
int LoadedModuleCount();

namespace real {
void AddModuleOperations(Operations& operations);
} // namespace real

} // namespace platform
