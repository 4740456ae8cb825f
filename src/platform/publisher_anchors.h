#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/certificate_chain_engine.h"

namespace platform {

// The publishers a machine trusts for packages, when it keeps a list of its own apart from the
// trust store that servers are judged by.
struct PublisherAnchors {
    bool read = false;  // false: the reading was stopped before it ended
    std::shared_ptr<const TrustAnchors> certificates;  // null: the machine's trust store serves
    std::string problem;  // why the machine's list cannot be used; empty when it can
};

// Where the machine keeps that list. Threads: any number of readings at once.
class PublisherAnchorStore {
public:
    virtual ~PublisherAnchorStore() = default;

    // The list as it stands now; stops, with read false, once keepReading answers false.
    virtual PublisherAnchors Read(const std::function<bool()>& keepReading) const = 0;
};

}  // namespace platform
