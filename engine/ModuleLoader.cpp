/*
 * Answers the loader calls for one built-in module, reading nothing from disk. A load checks the
 * name and returns a fixed handle, a lookup turns that handle and an entry name into a function
 * pointer, and a free gives back one load, with a shared atomic count of those outstanding. The
 * pointers handed out are thin wrappers that fetch the operations table at each call, while the
 * table itself receives the direct implementations.
 */
#include "engine/ModuleLoader.h"

#include "engine/IcmpModule.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace platform {
namespace {

// A module handle is the address its module is loaded at, a multiple of
// 64 KiB: this one stands for the built-in module's (any such value but 0
// would do).
constexpr HMODULE kIcmpModuleHandle = 0x1C4D0000;

std::atomic<int> loadedModules{0};

// The temporary shared_ptr lives until the call returns, so the table stays valid even if another
// thread replaces it meanwhile.
HANDLE CreateFileEntry() {
    return CurrentOperations()->IcmpCreateFile();
}

int32_t CloseHandleEntry(HANDLE handle) {
    return CurrentOperations()->IcmpCloseHandle(handle);
}

uint32_t SendEchoEntry(HANDLE handle, uint32_t destination, const void* data, uint16_t size,
                       const IP_OPTION_INFORMATION* options, void* reply, uint32_t replySize,
                       uint32_t timeout) {
    return CurrentOperations()->IcmpSendEcho(handle, destination, data, size, options, reply,
                                             replySize, timeout);
}

// Module names compare without regard to case, as the platform's file names do.
HMODULE RealLoadLibrary(const char* name) {
    if (name == nullptr || strcasecmp(name, kIcmpModuleName) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    ++loadedModules;
    return kIcmpModuleHandle;
}

FARPROC RealGetProcAddress(HMODULE module, const char* name) {
    if (module != kIcmpModuleHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (FARPROC entry = IcmpModuleEntry(name))
        return entry;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

int32_t RealFreeLibrary(HMODULE module) {
    if (module != kIcmpModuleHandle || loadedModules.load() == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    --loadedModules;
    return 1;
}

} // namespace

FARPROC IcmpModuleEntry(const char* name) {
    struct Entry {
        const char* name;
        FARPROC proc;
    };
    static const Entry entries[] = {
        {"IcmpCreateFile", reinterpret_cast<FARPROC>(&CreateFileEntry)},
        {"IcmpCloseHandle", reinterpret_cast<FARPROC>(&CloseHandleEntry)},
        {"IcmpSendEcho", reinterpret_cast<FARPROC>(&SendEchoEntry)},
    };
    for (const Entry& entry : entries)
        if (name != nullptr && std::strcmp(entry.name, name) == 0)
            return entry.proc;
    // Sets no last error; RealGetProcAddress does that for its own callers.
    return nullptr;
}

int LoadedModuleCount() {
    return loadedModules.load();
}

void real::AddModuleOperations(Operations& operations) {
    operations.LoadLibraryA = RealLoadLibrary;
    operations.GetProcAddress = RealGetProcAddress;
    operations.FreeLibrary = RealFreeLibrary;
    // These must be the functions themselves, not the wrappers above: a wrapper placed in the
    // table would fetch the table and call itself without end.
    operations.IcmpCreateFile = IcmpCreateFile;
    operations.IcmpCloseHandle = IcmpCloseHandle;
    operations.IcmpSendEcho = IcmpSendEcho;
}

} // namespace platform
