#include "engine/IcmpStatus.h"

#include <algorithm>

const IcmpStatus* FindIcmpStatus(uint32_t code) {
    auto found = std::lower_bound(
        std::begin(kIcmpStatuses), std::end(kIcmpStatuses), code,
        [](const IcmpStatus& entry, uint32_t wanted) { return entry.code < wanted; });
    return found != std::end(kIcmpStatuses) && found->code == code ? found : nullptr;
}

const char* IcmpStatusReason(uint32_t code) {
    const IcmpStatus* status = FindIcmpStatus(code);
    return status != nullptr ? status->reason : "other";
}
