#pragma once

#include <cstdint>
#include <string>

#include "packages/package_archive.h"
#include "platform/publisher_judge.h"

namespace packages {

// Checks, before anything is written, that a scanned package is the one its publisher signed:
// the signature over the manifest, then the publisher through judge (none: nobody is trusted),
// then that package.json and the payload's entries (type, mode, size) are those the manifest
// lists; every file then carries its signed digest for the copy to check. Only for a package
// that has a manifest or a signature.
// 0; ERROR_INSTALL_PACKAGE_INVALID for a package changed after signing or a signature that is
// damaged; ERROR_INSTALL_PACKAGE_REJECTED for a publisher the machine does not trust, or whose
// key or chain is too weak to trust, or when the machine's publishers file cannot be used. detail
// then says what was wrong, in an administrator's words.
// keepReading is the judge's to ask while it reads a long list of trusted certificates.
std::uint32_t AuthenticatePackage(PackageContents& contents, const platform::PublisherJudge* judge,
                                  const KeepReading& keepReading, std::string& detail);

// What the installer says of a payload file whose bytes are not those that were signed.
std::string ChangedAfterSigning(const std::string& payloadPath);

}  // namespace packages
