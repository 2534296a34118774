/*
 * Looks up a status by binary search of the ascending table; the reason and text lookups share
 * that search and supply their own fallback for a code it misses.
 */
#include "engine/IcmpStatus.h"

#include <algorithm>

const IcmpStatus* FindIcmpStatus(uint32_t code) {
    // For a missing code the search stops at the next greater entry or at the end, so both checks
    // below are needed, the end before the dereference.
    auto found = std::lower_bound(
        std::begin(kIcmpStatuses), std::end(kIcmpStatuses), code,
        [](const IcmpStatus& entry, uint32_t wanted) { return entry.code < wanted; });
    return found != std::end(kIcmpStatuses) && found->code == code ? found : nullptr;
}

const char* IcmpStatusReason(uint32_t code) {
    const IcmpStatus* status = FindIcmpStatus(code);
    return status != nullptr ? status->reason : "other";
}

std::string IcmpStatusText(uint32_t code, bool echoObjectOnly) {
    const IcmpStatus* status = FindIcmpStatus(code);
    if (status != nullptr && (status->echoObjectText || !echoObjectOnly))
        return status->text;
    return "ICMP error #" + std::to_string(code);
}
