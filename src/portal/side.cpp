/*
 * Maps a Side to its lowercase name for output.
 */
#include "portal/side.h"

namespace portal {

const char* SideName(Side side) {
    switch (side) {
        case Side::Host:
            return "host";
        case Side::Guest:
            return "guest";
        // This branch covers Other and any value outside the enum.
        default:
            return "other";
    }
}

}  // namespace portal
