/*
 * Decides which of the ports present now is the adapter that was lost, working from the strongest
 * evidence to the weakest: serial number, then model, then old path. Each stage either answers or
 * falls through, except that an adapter with a serial number never gets past the first. The
 * functions keep no state and only compare the descriptions handed in.
 */
#include "serial/AdapterMatch.h"

#include <algorithm>

namespace bms {

namespace {

bool SameModel(const PortDescription& a, const PortDescription& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.description == b.description;
}

bool SameIdentity(const PortDescription& a, const PortDescription& b) {
    return a.serialNumber == b.serialNumber && SameModel(a, b);
}

// The single candidate, or among several the one still on the old path.
std::optional<std::string> Unique(const std::vector<const PortDescription*>& candidates,
                                  const std::string& oldPath) {
    if (candidates.size() == 1) {
        return candidates.front()->path;
    }
    // With candidates on ttyUSB1 and ttyUSB2, an old path of ttyUSB1 picks that one, while ttyUSB0
    // picks none. An empty candidate list also ends without a path.
    const bool onOldPath =
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const PortDescription* p) { return p->path == oldPath; });
    if (onOldPath) {
        return oldPath;
    }
    return std::nullopt;
}

}  // namespace

AdapterChoice FindSameAdapter(const PortDescription& adapter,
                              const std::vector<PortDescription>& present) {
    if (!adapter.serialNumber.empty()) {
        std::vector<const PortDescription*> same;
        for (const PortDescription& port : present) {
            if (port.serialNumber == adapter.serialNumber) {
                same.push_back(&port);
            }
        }
        // A number the adapter had is the only proof: another device on its old path is not it.
        if (const auto path = Unique(same, adapter.path)) {
            return {AdapterMatch::SerialNumber, *path};
        }
        return {};
    }
    // Both ids must be known: two absent ids compare equal in SameModel, so ports that are not USB
    // adapters could pass for one another.
    if (adapter.vendorId && adapter.productId) {
        std::vector<const PortDescription*> same;
        for (const PortDescription& port : present) {
            if (port.serialNumber.empty() && SameModel(port, adapter)) {
                same.push_back(&port);
            }
        }
        // Several ports of the same model prove nothing, so they fall through to the old path.
        if (same.size() == 1) {
            return {AdapterMatch::SameModel, same.front()->path};
        }
    }
    if (adapter.path.empty()) {
        return {};
    }
    const auto listed = std::find_if(present.begin(), present.end(), [&](const PortDescription& p) {
        return p.path == adapter.path;
    });
    // A path missing from the list passes and is tried; only a listed port with another identity
    // rules it out.
    if (listed != present.end() && !SameIdentity(*listed, adapter)) {
        return {};
    }
    return {AdapterMatch::SamePath, adapter.path};
}

}  // namespace bms
