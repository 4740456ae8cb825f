#include "portal/side.h"

const char* SideName(Side side) {
    switch (side) {
        case Side::Host:
            return "host";
        case Side::Guest:
            return "guest";
        default:
            return "other";
    }
}
