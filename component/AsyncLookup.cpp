#include "component/AsyncLookup.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

struct Task {
    HWND window;
    uint32_t message;
    char* buffer;
    int32_t bufferSize;
};

// One lock orders every lookup's completion against its cancellation: a
// thread that finds its task still in the table takes it out, writes the
// buffer and posts, all under the lock, so a cancel either comes first and
// the task is never touched again, or comes after all of it and is refused.
struct Lookups {
    std::mutex mutex;
    std::condition_variable allFinished;
    std::unordered_map<HANDLE, Task> pending;
    HANDLE lastHandle = 0;
    int runningThreads = 0;
};

// Never destroyed: a thread whose component is gone may still be resolving
// while the process exits.
Lookups& State() {
    static auto* lookups = new Lookups;
    return *lookups;
}

template <typename T> void Put(char* buffer, uint32_t offset, const T& value) {
    std::memcpy(buffer + offset, &value, sizeof value);
}

// Lays the entry out as a HOSTENT followed by its one address, its empty
// alias list and its name; false when that does not fit.
bool WriteHostEntry(const HostEntry& entry, char* buffer, int32_t bufferSize) {
    constexpr uint32_t kAddressList = sizeof(HOSTENT);
    constexpr uint32_t kAddress = kAddressList + 2 * sizeof(uint32_t);
    constexpr uint32_t kAliases = kAddress + sizeof(uint32_t);
    constexpr uint32_t kName = kAliases + sizeof(uint32_t);
    if (bufferSize < 0 || kName + entry.Name.size() + 1 > static_cast<size_t>(bufferSize))
        return false;
    Put(buffer, 0, HOSTENT{kName, kAliases, AF_INET, 4, kAddressList});
    Put(buffer, kAddressList, kAddress);
    Put(buffer, kAddressList + sizeof(uint32_t), uint32_t{0});
    Put(buffer, kAddress, entry.Address);
    Put(buffer, kAliases, uint32_t{0});
    std::memcpy(buffer + kName, entry.Name.c_str(), entry.Name.size() + 1);
    return true;
}

void Resolve(HANDLE handle, const std::string& name,
             const std::shared_ptr<const Operations>& operations) {
    const auto entry = operations->gethostbyname(name.c_str());
    int32_t error = entry ? 0 : WSAGetLastError();
    Lookups& lookups = State();
    std::lock_guard lock(lookups.mutex);
    if (auto found = lookups.pending.find(handle); found != lookups.pending.end()) {
        const Task task = found->second;
        lookups.pending.erase(found);
        if (entry && !WriteHostEntry(*entry, task.buffer, task.bufferSize))
            error = WSAENOBUFS;
        const auto errorWord = static_cast<uint32_t>(static_cast<uint16_t>(error)) << 16;
        PostMessageA(task.window, task.message, handle, static_cast<LPARAM>(errorWord));
    }
    --lookups.runningThreads;
    lookups.allFinished.notify_all();
}

template <typename T> T Get(const char* buffer, uint32_t offset) {
    T value;
    std::memcpy(&value, buffer + offset, sizeof value);
    return value;
}

} // namespace

uint32_t FirstHostAddress(const char* buffer) {
    const auto entry = Get<HOSTENT>(buffer, 0);
    return Get<uint32_t>(buffer, Get<uint32_t>(buffer, entry.h_addr_list));
}

HANDLE WSAAsyncGetHostByName(HWND hWnd, uint32_t wMsg, const char* name, char* buf,
                             int32_t buflen) {
    if (name == nullptr || buf == nullptr) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    if (!IsWindow(hWnd)) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    Lookups& lookups = State();
    HANDLE handle;
    {
        std::lock_guard lock(lookups.mutex);
        // Handles are not reused, so a late completion never matches a newer task.
        if (++lookups.lastHandle == 0)
            ++lookups.lastHandle;
        handle = lookups.lastHandle;
        lookups.pending[handle] = Task{hWnd, wMsg, buf, buflen};
        ++lookups.runningThreads;
    }
    try {
        std::thread(Resolve, handle, std::string(name), CurrentOperations()).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(lookups.mutex);
        lookups.pending.erase(handle);
        --lookups.runningThreads;
        WSASetLastError(WSAEWOULDBLOCK);
        return 0;
    }
    return handle;
}

int32_t WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
    Lookups& lookups = State();
    std::lock_guard lock(lookups.mutex);
    if (lookups.pending.erase(hAsyncTaskHandle) == 1)
        return 0;
    const bool given = hAsyncTaskHandle != 0 && hAsyncTaskHandle <= lookups.lastHandle;
    WSASetLastError(given ? WSAEALREADY : WSAEINVAL);
    return SOCKET_ERROR;
}

void WaitForLookupThreads() {
    Lookups& lookups = State();
    std::unique_lock lock(lookups.mutex);
    lookups.allFinished.wait(lock, [&] { return lookups.runningThreads == 0; });
}

} // namespace platform
