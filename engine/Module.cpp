// The module loader: the only module there is, the built-in ICMP module.

#include "engine/IcmpModule.h"
#include "engine/RealOperations.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace platform {
namespace {

constexpr HMODULE kIcmpModuleHandle = 0x1C4D0000;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;

// Each load returns the same handle, so this count alone tells how many loads are still
// outstanding.
std::atomic<int> loadedModules{0};

// Module names compare without regard to case, as the platform's file names do.
HMODULE RealLoadLibrary(const char* name) {
    if (name == nullptr || strcasecmp(name, kIcmpModuleName) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // A repeated load counts again: two loads take the count to 2, and two frees bring it back to
    // 0.
    ++loadedModules;
    return kIcmpModuleHandle;
}

FARPROC RealGetProcAddress(HMODULE module, const char* name) {
    if (module != kIcmpModuleHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    struct Entry {
        const char* name;
        FARPROC proc;
    };
    // The casts erase the signatures, so a caller must cast back to the exact type before calling.
    // These are the addresses of the functions themselves, so calls through them do not consult
    // the Operations table.
    static const Entry entries[] = {
        {"IcmpCreateFile", reinterpret_cast<FARPROC>(&IcmpCreateFile)},
        {"IcmpCloseHandle", reinterpret_cast<FARPROC>(&IcmpCloseHandle)},
        {"IcmpSendEcho", reinterpret_cast<FARPROC>(&IcmpSendEcho)},
    };
    // Entry names compare with regard to case, unlike the module's name; a null name matches none
    // and ends in ERROR_PROC_NOT_FOUND.
    for (const Entry& entry : entries)
        if (name != nullptr && std::strcmp(entry.name, name) == 0)
            return entry.proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

int32_t RealFreeLibrary(HMODULE module) {
    // After a single load, the first free takes the count from 1 to 0 and returns 1; a second
    // finds 0 and fails.
    if (module != kIcmpModuleHandle || loadedModules.load() == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    --loadedModules;
    return 1;
}

} // namespace

int LoadedModuleCount() {
    return loadedModules.load();
}

void real::AddModuleOperations(Operations& operations) {
    operations.LoadLibraryA = RealLoadLibrary;
    operations.GetProcAddress = RealGetProcAddress;
    operations.FreeLibrary = RealFreeLibrary;
}

} // namespace platform
