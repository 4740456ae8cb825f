#pragma once

#include <cstdint>
#include <memory>

#include "platform/https_client.h"
#include "portal/configurator.h"

// For configurators that only read what they are given and never transfer.
inline platform::TransferObserver& IgnoredProgress() {
    struct Ignored : platform::TransferObserver {
        bool Progress(std::int64_t, std::int64_t) override { return true; }
    };
    static Ignored ignored;
    return ignored;
}

// A configurator that has read its setup file name, ready for a portal answer: a host's when the
// input's first byte is even, a guest's otherwise.
inline std::unique_ptr<portal::Configurator> ParsedConfigurator(std::uint8_t firstByte) {
    const bool host = firstByte % 2 == 0;
    auto configurator = std::make_unique<portal::Configurator>(
        portal::SetupFileName::FromName(
            host ? "host,portal.example,01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01"
                 : "guest,portal.example"),
        IgnoredProgress(), nullptr);
    configurator->ParseName();
    return configurator;
}
