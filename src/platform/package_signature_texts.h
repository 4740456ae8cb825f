#pragma once

#include <string>

#include "platform/publisher_judge.h"

// What every platform's package installer says, in an administrator's words, when it refuses a
// package for its signature or lets an unsigned one in: the same words on every platform.

namespace platform {

// Why a publisher judged verdict is refused; for any verdict but Trusted.
std::string PublisherVerdictText(PublisherVerdict verdict);

// A package that carries no signature, refused.
inline constexpr char kUnsignedPackageText[] = "the package is not signed";

// The warning an unsigned package gets when the machine's settings let it in.
std::string UnsignedPackageAllowedText(const std::string& configurationFile);

}  // namespace platform
