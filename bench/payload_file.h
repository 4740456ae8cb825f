#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// A file of size bytes (a whole number of MiB) that no transfer can compress away, to download.
inline void MakePayloadFile(const std::string& path, std::uint64_t size) {
    std::ofstream file(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}
