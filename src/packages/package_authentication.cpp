/*
 * Authenticates a scanned package against its signed manifest before anything is written, and
 * gives each payload file the block digests it was signed with. AuthenticatePackage runs its
 * checks in a fixed order: both signed files present, the signature verified, the key's strength,
 * the publisher's verdict, then package.json's hash and the payload matched entry by entry. Each
 * refusal goes through Refuse, which fills detail and returns the code, so only the first failing
 * check is reported.
 */
#include "packages/package_authentication.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "packages/package_signature.h"
#include "packages/signed_manifest.h"
#include "platform/package_installer_service.h"
#include "platform/package_signature_texts.h"

namespace packages {
namespace {

std::string PayloadName(const std::string& path) {
    return "payload/" + PrintableText(path);
}

// Modes read as zero-padded octal: 420 becomes "0644".
std::string OctalMode(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// Sets detail and returns code in one expression, so each check can fail with a single return.
std::uint32_t Refuse(std::uint32_t code, std::string text, std::string& detail) {
    detail = std::move(text);
    return code;
}

// How an entry of the archive differs from the one the manifest lists; empty when it does not.
std::string Difference(const PayloadEntry& entry, const SignedEntry& listed) {
    // Type is compared first, then mode, then size; only the first difference found is named.
    if (entry.folder != listed.folder) {
        return entry.folder ? "it is a folder where a file was signed"
                            : "it is a file where a folder was signed";
    }
    if (entry.mode != listed.mode) {
        return "its mode is " + OctalMode(entry.mode) + " where " + OctalMode(listed.mode) +
               " was signed";
    }
    if (entry.size != listed.size) {
        return "its size is " + std::to_string(entry.size) + " bytes where " +
               std::to_string(listed.size) + " were signed";
    }
    return {};
}

// Every entry of the archive must be listed, exactly as it is, and every listed one be there. The
// files take their digests from the manifest, which is spent.
std::uint32_t MatchPayload(PackageContents& contents, SignedManifest& manifest,
                           std::string& detail) {
    // Keys are views of the manifest's own path strings, which stay put while the map is used; a
    // path listed twice keeps only its first entry, since emplace does not overwrite.
    std::unordered_map<std::string_view, SignedEntry*> listed;
    for (SignedEntry& entry : manifest.payload) listed.emplace(entry.path, &entry);
    for (PayloadEntry& entry : contents.payload) {
        const auto found = listed.find(entry.path);
        if (found == listed.end()) {
            return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID,
                          PayloadName(entry.path) + " is not listed in the signed manifest",
                          detail);
        }
        if (const std::string difference = Difference(entry, *found->second); !difference.empty()) {
            return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID,
                          ChangedAfterSigning(entry.path) + ": " + difference, detail);
        }
        // Folders carry no bytes, so only files take digests; moving the blocks out spends that
        // manifest entry.
        if (!entry.folder)
            entry.signedDigests =
                BlockDigests{manifest.blockSize, std::move(found->second->blocks)};
        // Erasing each matched path leaves in the map only what was listed but never found in the
        // archive.
        listed.erase(found);
    }
    // Any path still in the map was listed in the manifest but is absent from the archive.
    for (const SignedEntry& entry : manifest.payload) {
        if (listed.count(entry.path) != 0) {
            return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID,
                          PayloadName(entry.path) + " is listed in the signed manifest but missing",
                          detail);
        }
    }
    return platform::ERROR_SUCCESS;
}

}  // namespace

std::string ChangedAfterSigning(const std::string& payloadPath) {
    return PayloadName(payloadPath) + " was changed after the package was signed";
}

std::uint32_t AuthenticatePackage(PackageContents& contents, const platform::PublisherJudge* judge,
                                  const KeepReading& keepReading, std::string& detail) {
    if (!contents.signedManifest || !contents.signature) {
        // One without the other is refused, and the text names which one the package has.
        return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID,
                      contents.signature ? "the package has a signature but no signed manifest"
                                         : "the package has a signed manifest but no signature",
                      detail);
    }
    PackageSigner signer;
    std::string problem;
    if (!VerifyManifestSignature(*contents.signedManifest, *contents.signature, signer, problem)) {
        return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID, std::move(problem), detail);
    }
    // A nonempty weakKey holds the verifier's reason the key is too weak; the package is refused
    // before the publisher is judged.
    if (!signer.weakKey.empty()) {
        return Refuse(platform::ERROR_INSTALL_PACKAGE_REJECTED,
                      signer.weakKey + ": signed by " + PrintableText(signer.subject), detail);
    }
    problem.clear();
    // With no judge the verdict is Untrusted, so every package is then rejected here.
    const platform::PublisherVerdict verdict =
        judge != nullptr ? judge->Judge(signer.certificate, signer.presented, keepReading, problem)
                         : platform::PublisherVerdict::Untrusted;
    // An unusable publishers file is reported in the judge's own words, not as a verdict naming
    // the signer.
    if (verdict == platform::PublisherVerdict::PublishersFileUnusable) {
        return Refuse(platform::ERROR_INSTALL_PACKAGE_REJECTED, problem, detail);
    }
    if (verdict != platform::PublisherVerdict::Trusted) {
        return Refuse(platform::ERROR_INSTALL_PACKAGE_REJECTED,
                      platform::PublisherVerdictText(verdict) + ": signed by " +
                          PrintableText(signer.subject),
                      detail);
    }
    // The manifest's text is parsed only after its signature and publisher have been accepted.
    std::optional<SignedManifest> manifest = ParseSignedManifest(*contents.signedManifest);
    if (!manifest)
        return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID, "the signed manifest cannot be read",
                      detail);
    // package.json's SHA-256 must equal the hash the manifest records for it.
    if (Sha256Of(contents.packageJson) != manifest->packageJson) {
        return Refuse(platform::ERROR_INSTALL_PACKAGE_INVALID,
                      "package.json was changed after the package was signed", detail);
    }
    return MatchPayload(contents, *manifest, detail);
}

}  // namespace packages
