/*
 * Removes the file-permission override capabilities from the calling thread's effective set for
 * the object's life. The constructor records the previous effective mask so the destructor can
 * restore exactly that mask. Failures are reported as test expectations, not exceptions.
 */
#include "support/without_file_override.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kFileOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Capabilities are per thread; the raw calls change only the calling one.
bool Get(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetEffective(std::uint32_t effective) {
    __user_cap_data_struct data[2] = {};
    if (!Get(data)) return false;
    // Only the effective mask of the first word changes. All three capabilities are below 32, and
    // the permitted and inheritable sets are written back as they were read.
    data[0].effective = effective;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutFileOverride::WithoutFileOverride() {
    __user_cap_data_struct data[2] = {};
    EXPECT_TRUE(Get(data));
    m_effective = data[0].effective;
    EXPECT_TRUE(SetEffective(m_effective & ~kFileOverrides));
}

WithoutFileOverride::~WithoutFileOverride() {
    EXPECT_TRUE(SetEffective(m_effective));
}
