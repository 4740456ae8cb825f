#pragma once

#include <memory>

#include "portal/configurator.h"

// A configurator that has read its installer name, ready for a portal answer: a host's when the
// input's first byte is even, a guest's otherwise.
inline std::unique_ptr<Configurator> ParsedConfigurator(std::uint8_t firstByte) {
    const bool host = firstByte % 2 == 0;
    auto configurator = std::make_unique<Configurator>(
        nullptr,
        InstallerName::FromName(host
                                    ? "host,portal.example,01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01"
                                    : "guest,portal.example"),
        nullptr, nullptr);
    configurator->ParseName();
    return configurator;
}
