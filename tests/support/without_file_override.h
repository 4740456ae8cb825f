#pragma once

#include <cstdint>

// Takes away, for the calling thread and the threads it starts, the capabilities that let root
// ignore file permissions, so that a folder made read-only really cannot be written or emptied.
// Gives them back when it ends. Without those capabilities to begin with, it changes nothing.
class WithoutFileOverride {
public:
    WithoutFileOverride();
    ~WithoutFileOverride();

    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    std::uint32_t m_effective = 0;
};
