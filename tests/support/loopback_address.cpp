#include "support/loopback_address.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

// 127.a.b.c with a, b and c in 1..254, three per process id before it runs into the next one's;
// a clash shows as an address in use and moves on.
std::string NextLoopbackAddress() {
    static std::atomic<std::uint64_t> counter{0};
    constexpr std::uint64_t kOctet = 254;
    const std::uint64_t n =
        (static_cast<std::uint64_t>(::getpid()) * 3 + counter++) % (kOctet * kOctet * kOctet);
    return "127." + std::to_string(n / (kOctet * kOctet) + 1) + "." +
           std::to_string(n / kOctet % kOctet + 1) + "." + std::to_string(n % kOctet + 1);
}
