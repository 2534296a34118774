#include "engine/Privilege.h"

#include "engine/Exception.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/auxv.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {
namespace {

// The variables that name folders or files of code: Qt's plugin and QML
// import paths, the loader's, and those of the libraries that Qt's plugins
// bring in (GL drivers, GTK and GIO modules, character set converters). The
// loader ignores its own in secure mode, but not in a process of root's;
// unsetting them also keeps them from programs started from here (the web
// browser for the maker's address). Variables that only pick a plugin by
// name stay: they choose among the trusted folders' plugins.
constexpr const char* kLoadPathVariables[] = {
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_FONTDIR",
    "QML2_IMPORT_PATH",
    "QML_IMPORT_PATH",
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "LD_AUDIT",
    "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "GBM_BACKENDS_PATH",
    "GTK_PATH",
    "GTK_MODULES",
    "GTK_EXE_PREFIX",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    "GCONV_PATH",
};

std::atomic<bool> dropped{false};

struct CapDeleter {
    void operator()(cap_t caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapDeleter>;

bool HoldsAnyCapability() {
    Caps caps(cap_get_proc());
    if (!caps)
        return true; // unknown: assume the worst
    for (cap_value_t cap = 0; cap < static_cast<cap_value_t>(cap_max_bits()); ++cap)
        for (cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED}) {
            cap_flag_value_t value = CAP_CLEAR;
            if (cap_get_flag(caps.get(), cap, set, &value) == 0 && value == CAP_SET)
                return true;
        }
    return false;
}

bool IdentityDiffers() {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return true;
    return euid != ruid || suid != ruid || egid != rgid || sgid != rgid;
}

[[noreturn]] void Fail(const char* step) {
    throw Exception(std::string("Cannot give up privilege: ") + step + ": " + std::strerror(errno));
}

int ThreadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count;
}

} // namespace

bool ProcessIsPrivileged() {
    return ::getauxval(AT_SECURE) != 0 || IdentityDiffers() || HoldsAnyCapability();
}

std::span<const char* const> LoadPathVariables() {
    return kLoadPathVariables;
}

void UnsetLoadPathVariables() {
    for (const char* name : kLoadPathVariables)
        ::unsetenv(name);
}

void IgnoreLoadPathsWhenPrivileged() {
    if (ProcessIsPrivileged())
        UnsetLoadPathVariables();
}

void DropCapabilities() {
    // Capabilities belong to threads: one started earlier would keep them.
    const bool holding = IdentityDiffers() || HoldsAnyCapability();
    if (int threads = ThreadCount(); holding && threads != 1) {
        errno = threads < 0 ? errno : EBUSY;
        Fail("other threads are running");
    }
    gid_t gid = ::getgid();
    uid_t uid = ::getuid();
    if (::setresgid(gid, gid, gid) != 0)
        Fail("setresgid");
    if (::setresuid(uid, uid, uid) != 0)
        Fail("setresuid");
    Caps none(cap_init());
    if (!none)
        Fail("cap_init");
    if (cap_set_proc(none.get()) != 0)
        Fail("cap_set_proc");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        Fail("PR_SET_NO_NEW_PRIVS");
    dropped = true;
}

bool CapabilitiesDropped() {
    return dropped;
}

} // namespace platform
