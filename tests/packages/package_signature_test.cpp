/*
 * Tests that an installer refuses packages whose contents, signed manifest, signature or signer
 * certificate do not hold up, or whose setup.conf or publishers file cannot be used, and that good
 * packages install. The PackageSignature fixture builds archives through pack::ArchiveWriter, and
 * its Parts hooks tamper with the archive or with the list that is signed before the manifest is
 * added. OpenSSL helpers make the signatures and certificates that pack itself would refuse to
 * produce. Each parameterised suite builds its package or settings file first, then calls Install.
 * It then checks the returned code, LastErrorText, and whether the install folder and install
 * record changed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "pack/package_signer.h"
#include "packages/block_digests.h"
#include "packages/package_fixture.h"
#include "platform/publishers_file.h"
#include "platform/setup_configuration.h"
#include "portal/publisher_certificate_judge.h"
#include "support/crl_cache.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The earlier version every refusal must leave as it was, and the files of the new one.
const std::vector<PayloadFile> kEarlier = {{"bin/run", "old run", 0755},
                                           {"share/readme.txt", "old"}};
// Made on first use: each case runs in a process of its own, and only those that build this
// package should pay for its large file.
const std::vector<PayloadFile>& Files() {
    // A function-local static is built on the first call only. The big file of 3 MiB plus 5 bytes
    // spans several blocks, and its block count is not a power of two.
    static const std::vector<PayloadFile> files = {
        {"bin/run", "#!/bin/sh\necho the signed program\n", 0755},
        {"share/readme.txt", "readme"},
        {"share/big.bin", Pattern(3 * 1024 * 1024 + 5)}};
    // Callers copy from this reference, as Parts::files does, so no caller can change the shared
    // list.
    return files;
}

fs::path SettingsPath(const Sandbox& sandbox) {
    // Where the installer is expected to read setup.conf, under the sandbox's machine root.
    return fs::path(sandbox.Machine().string()) / "etc/quarn-setup/setup.conf";
}

fs::path PublishersPath(const Sandbox& sandbox) {
    // The publishers file sits beside setup.conf under the same machine root.
    return fs::path(sandbox.Machine().string()) / "etc/quarn-setup/publishers.pem";
}

void WriteText(const fs::path& path, const std::string& text) {
    // Makers such as the settings cases may write into a folder that does not exist yet.
    fs::create_directories(path.parent_path());
    // A temporary stream in binary mode writes the bytes as given, so CR, CR LF and
    // byte-order-mark cases reach the file unchanged; write errors are not checked.
    std::ofstream(path, std::ios::binary) << text;
}

// A detached CMS signature (DER) of bytes by leaf, with digest, carrying leaf's chain.
std::string CmsSignature(const IssuedLeaf& leaf, const char* digest, const std::string& bytes) {
    // Each BIO is freed by its unique_ptr even when a read below fails; a null BIO simply makes
    // the reads below yield null.
    const auto read = [](const boost::filesystem::path& path) {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_file(path.c_str(), "r"),
                                                         &BIO_free);
    };
    const auto keyFile = read(leaf.key);
    const auto chainFile = read(leaf.chain);
    // No passphrase callback is given, so the key file must be unencrypted PEM.
    EVP_PKEY* key =
        keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr;
    // Holds every certificate after the first in the chain file; CMS_sign puts them in the
    // signature so the verifier can build the path to a root.
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The first certificate in the chain file is taken as the signer's own; a file that starts
    // with an issuer instead would sign under the wrong certificate.
    X509* certificate =
        chainFile ? PEM_read_bio_X509(chainFile.get(), nullptr, nullptr, nullptr) : nullptr;
    // Reads until PEM_read_bio_X509 returns null at the end of the file, pushing each issuer in
    // file order.
    while (X509* issuer = chainFile ? PEM_read_bio_X509(chainFile.get(), nullptr, nullptr, nullptr)
                                    : nullptr) {
        sk_X509_push(chain, issuer);
    }
    // The BIO only reads from bytes, which must outlive it; it is freed below, before the function
    // returns.
    BIO* content = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    // CMS_DETACHED leaves the manifest out of the signature, CMS_BINARY stops MIME line-end
    // translation so the digest covers the exact bytes, and CMS_PARTIAL defers finalising so a
    // signer with a chosen digest can be added first.
    const int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    // With no signer certificate or key given, this only makes an empty structure carrying the
    // chain.
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, chain, nullptr, flags);
    // The && chain stops at the first failure, so a null key, a null certificate or a digest
    // OpenSSL refuses (for example under a security level that bars MD5) all leave made false and
    // nothing is encoded.
    const bool made = cms != nullptr && key != nullptr && certificate != nullptr &&
                      CMS_add1_signer(cms, certificate, key, EVP_get_digestbyname(digest),
                                      CMS_BINARY) != nullptr &&
                      CMS_final(cms, content, nullptr, flags) == 1;
    unsigned char* der = nullptr;
    // i2d_CMS_ContentInfo allocates der itself when it is passed a null pointer; OPENSSL_free
    // below releases it, and does nothing when der stays null.
    const int length = made ? i2d_CMS_ContentInfo(cms, &der) : 0;
    // An empty string stands for failure; der is copied before it is freed.
    std::string signature =
        length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length))
                   : "";
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    // Every free below accepts null, so each path through the function releases everything it
    // obtained.
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
    // A non-fatal expectation: the test goes on with an empty signature, which the installer then
    // refuses under some other message, so this line names the real cause.
    EXPECT_FALSE(signature.empty()) << "OpenSSL cannot sign with " << digest;
    return signature;
}

// Adds to PackageTest the builders of signed, tampered and unsigned packages that the
// parameterised suites below share through inheritance.
class PackageSignature : public PackageTest {
protected:
    // The package of Files() as a publisher signs it, with a hook to tamper with the archive as it
    // is written or with the list that is signed.
    struct Parts {
        // When this differs from signedPackageJson, the archive holds one text while the manifest
        // vouches for the digest of the other.
        std::string packageJson;  // what the archive holds
        // Only its SHA-256 goes into the signed manifest, through AddSignedManifest or the direct
        // path in Write.
        std::string signedPackageJson;
        // Runs after the payload has been written and its list taken, so whatever it adds is left
        // out of the signed list.
        std::function<void(pack::ArchiveWriter&)> extra = [](pack::ArchiveWriter&) {};
        // Edits the list as recorded by the writer, just before it is signed, so the signature
        // vouches for something other than what was packed.
        std::function<void(std::vector<packages::SignedEntry>&)> signedList =
            [](std::vector<packages::SignedEntry>&) {};
        // Copied per Parts, so a case can drop or replace files without touching Files().
        std::vector<PayloadFile> files = Files();
        const pack::Signer* signer = nullptr;  // the fixture's publisher when null
        // Signs the manifest's text instead of a signer, as pack would refuse to.
        std::function<std::string(const std::string& manifest)> sign = {};
        // Used both to write the archive and to cut the manifest's block digests, so the two agree
        // unless a hook edits the digests.
        std::uint64_t blockSize = packages::kDefaultBlockSize;
    };

    Parts Good() {
        // The product description the fixture uses, so a good package's package.json is the one
        // the installer expects.
        const std::string packageJson = pack::ManifestText(Product());
        // Both the archive's package.json and the signed one start as the same text.
        return Parts{packageJson, packageJson};
    }

    fs::path Write(const Parts& parts) {
        // The counter makes each call write a fresh file, so a test that writes two packages, such
        // as a good one and then a changed one, keeps both.
        const fs::path package = Root() / ("tampered" + std::to_string(++m_written) + ".pkg");
        // Block size is fixed at construction; with Compression::None the file bytes stay
        // findable, which ChangedInPlace depends on.
        pack::ArchiveWriter writer(parts.blockSize);
        EXPECT_TRUE(writer.Open(package, pack::Compression::None)) << writer.Error();
        // package.json goes first, ahead of the payload entries.
        writer.AddFile("package.json", parts.packageJson);
        writer.AddFolder("payload");
        for (const PayloadFile& file : parts.files) {
            // A trailing slash marks a folder entry; it is dropped before AddFolder, so "share/"
            // becomes payload/share.
            if (file.path.back() == '/') {
                writer.AddFolder("payload/" + file.path.substr(0, file.path.size() - 1));
            } else {
                writer.AddFile("payload/" + file.path, file.content, file.mode);
            }
        }
        // Taken before extra runs; this order is what lets FileAdded put an entry in the archive
        // that no signature covers.
        std::vector<packages::SignedEntry> listed = writer.PayloadWritten();
        parts.extra(writer);
        parts.signedList(listed);
        // A custom signer bypasses pack's own checks: the manifest text is built here and the
        // signature bytes are stored under the names the installer reads.
        if (parts.sign) {
            const std::string manifest = packages::SignedManifestText(
                {parts.blockSize, *packages::Sha256Of(parts.signedPackageJson), std::move(listed)});
            writer.AddFile(packages::kSignedManifestName, manifest);
            writer.AddFile(packages::kSignatureName, parts.sign(manifest));
        } else {
            const pack::Signer& signer =
                parts.signer != nullptr ? *parts.signer : publisher.Signer();
            EXPECT_TRUE(writer.AddSignedManifest(parts.signedPackageJson, listed, signer))
                << writer.Error();
        }
        // Close must succeed for the archive to be complete; a failure is reported but the path is
        // still returned.
        EXPECT_TRUE(writer.Close()) << writer.Error();
        return package;
    }

    fs::path Unsigned() {
        // Files() is written to a real folder first, because WritePackage packs a folder rather
        // than a file list.
        const fs::path payload = Root() / "unsigned-payload";
        WritePayload(payload, Files());
        const fs::path package = Root() / "unsigned.pkg";
        // WritePackage reports an empty string on success, and the test expects no signature to be
        // added on this path.
        EXPECT_EQ(pack::WritePackage(payload, Product(), package), "");
        return package;
    }

    // A good package signed by a publisher of another kind.
    fs::path SignedBy(const std::string& name, const LeafOptions& options) {
        // Kept alive until the fixture ends because parts.signer points into it and Write uses it
        // later; unique_ptr keeps that address fixed while the vector grows.
        m_others.push_back(std::make_unique<TestPublisher>(pki, name, options));
        Parts parts = Good();
        // back() is the publisher just added.
        parts.signer = &m_others.back()->Signer();
        return Write(parts);
    }

    // A good package whose signature OpenSSL makes with digest, by a leaf of the test PKI that
    // options describe: cryptography pack refuses to sign with.
    fs::path SignedWith(const std::string& name, const LeafOptions& options, const char* digest) {
        // Issued straight from the test PKI, outside pack::Signer, so weak keys and weak
        // certificate digests still yield a usable leaf.
        const IssuedLeaf leaf = pki.IssueLeaf(name, options);
        Parts parts = Good();
        // Captures leaf and digest by value, since Write calls the lambda after this frame's
        // locals would otherwise be gone.
        parts.sign = [leaf, digest](const std::string& manifest) {
            return CmsSignature(leaf, digest, manifest);
        };
        return Write(parts);
    }

    void InstallEarlier() {
        // ASSERT inside a void helper only returns from the helper; the calling test goes on, and
        // its own checks then fail.
        ASSERT_EQ(Install(BuildPackage(kEarlier)), platform::ERROR_SUCCESS);
        // Clears what the earlier installation recorded, so later checks see only the run under
        // test.
        recorder.Clear();
    }

private:
    // Numbers the tampered packages, starting from 1 for each test.
    int m_written = 0;
    // Publishers made by SignedBy, owned here for the fixture's lifetime.
    std::vector<std::unique_ptr<TestPublisher>> m_others;
};

// Flips one byte of a file's content inside a signed, uncompressed package, as a download server
// that was broken into would.
fs::path ChangedInPlace(const fs::path& package, const std::string& content) {
    // The whole package is read into memory; with no compression the content appears in it
    // verbatim.
    std::string bytes = ReadFile(package.string());
    const std::size_t at = bytes.find(content);
    EXPECT_NE(at, std::string::npos);
    // A second match would make the flipped byte ambiguous, so the content must be unique in the
    // archive.
    EXPECT_EQ(bytes.find(content, at + 1), std::string::npos) << "the content must be found once";
    // For "echo the signed program", 23 bytes long, the byte at offset 11 is 'g', and XOR 0x20
    // turns it into 'G'; the length is unchanged, so the archive still reads.
    bytes[at + content.size() / 2] ^= 0x20;
    // Truncates and rewrites the same path, so the package keeps its name and the signature still
    // stored in it.
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
    return package;
}

// Declared ahead so that RefusalCase::make can take the fixture before its definition.
class SignatureRefusal;

struct RefusalCase {
    const char* name;
    // Called from within the test body with the fixture, so it can use the fixture's PKI, sandbox
    // and builders.
    std::function<fs::path(SignatureRefusal&)> make;
    // The code Install must return.
    std::uint32_t code;
    std::string detail;  // how LastErrorText begins; empty: it says nothing beyond the code
};

// gtest prints a parameter through this instead of its raw bytes; the name also serves as the
// case's suffix below.
void PrintTo(const RefusalCase& value, std::ostream* out) {
    *out << value.name;
}

// The using-declarations raise protected members to public, because the makers are lambdas written
// outside the class.
class SignatureRefusal : public PackageSignature,
                         public ::testing::WithParamInterface<RefusalCase> {
public:
    // Reachable from the cases' makers.
    using PackageSignature::Good;
    using PackageSignature::SignedBy;
    using PackageSignature::SignedWith;
    using PackageSignature::Unsigned;
    using PackageSignature::Write;
    using PackageTest::pki;
    using PackageTest::publisher;
    using PackageTest::sandbox;
};

TEST_P(SignatureRefusal, LeavesTheEarlierProductAsItWas) {
    // Installed first, so a refusal that changed or removed anything would show up against this
    // state.
    InstallEarlier();
    // Taken before make runs, because some makers write into the sandbox (the CRL cache) and the
    // comparison concerns only the opt tree and the record.
    const Tree before = Snapshot(Root() / "opt");
    const std::string record = ReadFile(RecordPath().string());
    // The package is made only now, after the earlier version is in place.
    const fs::path package = GetParam().make(*this);

    EXPECT_EQ(Install(package), GetParam().code);

    // An empty detail means the code alone carries the refusal, so the text must be empty rather
    // than merely start with "".
    if (GetParam().detail.empty()) {
        EXPECT_EQ(installer.LastErrorText(), "");
    } else {
        // StartsWith, not equality, so a case can pin only the first part of a long message, as
        // SignerKeyRsa512 does.
        EXPECT_THAT(installer.LastErrorText(), StartsWith(GetParam().detail));
    }
    // Both the installed tree and the install record must match byte for byte, which shows a
    // refusal changes nothing.
    EXPECT_EQ(Snapshot(Root() / "opt"), before);
    EXPECT_EQ(ReadFile(RecordPath().string()), record);
}

// What the refusal names of the publisher: the subject of its certificate.
std::string SignerText(const std::string& name) {
    // Matches the subject form the test PKI gives its leaves, with CN first and then O.
    return ": signed by CN=" + name + ",O=Quarn Test PKI";
}

LeafOptions Options(std::function<void(LeafOptions&)> change) {
    // Starts from a leaf fit for code signing, so each case changes exactly one property.
    LeafOptions options = TestPublisher::CodeSigning();
    change(options);
    return options;
}

// Each case differs from a good package in one respect; the expected detail shows which check
// caught it and in what order the checks run.
INSTANTIATE_TEST_SUITE_P(
    Packages, SignatureRefusal,
    ::testing::Values(
        RefusalCase{"Unsigned", [](SignatureRefusal& test) { return test.Unsigned(); },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED, "the package is not signed"},
        RefusalCase{"SignatureOverAnotherPackageJson",
                    [](SignatureRefusal& test) {
                        // Only the archive's copy changes; signedPackageJson stays the good text,
                        // so the digest in the manifest no longer matches.
                        auto parts = test.Good();
                        parts.packageJson =
                            pack::ManifestText({kProductCode,
                                                kUpgradeCode,
                                                "Quarn Host",
                                                "1.0.0",
                                                {{"INSTALLDIR", "/usr/local/evil"}}});
                        // Written through Write, so the manifest is still signed by the trusted
                        // fixture publisher.
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "package.json was changed after the package was signed"},
        RefusalCase{"OnePayloadByteChanged",
                    [](SignatureRefusal& test) {
                        // Written unchanged and then altered afterwards, so the list and the
                        // signature are genuine and only the bytes differ.
                        return ChangedInPlace(test.Write(test.Good()), "echo the signed program");
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/bin/run was changed after the package was signed"},
        // Found once the large file has been copied: everything written is taken back.
        RefusalCase{
            "ByteOfALargeFileChanged",
            [](SignatureRefusal& test) {
                // The archive holds the true big file; only its signed block digests are changed.
                auto parts = test.Good();
                parts.signedList = [](std::vector<packages::SignedEntry>& listed) {
                    // Rebuilt here instead of captured, since Files() builds the same pattern; the
                    // byte at 2 MiB lies past the start, so earlier blocks still match.
                    std::string original = Pattern(3 * 1024 * 1024 + 5);
                    original[2 * 1024 * 1024] ^= 1;
                    // back() is share/big.bin, the last payload file written.
                    listed.back().blocks =
                        packages::BlockDigestsOf(original, packages::kDefaultBlockSize)->blocks;
                };
                return test.Write(parts);
            },
            platform::ERROR_INSTALL_PACKAGE_INVALID,
            "payload/share/big.bin was changed after the package was signed"},
        RefusalCase{"FileAdded",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        // Runs after the list is taken, so the extra file is packed but never
                        // signed.
                        parts.extra = [](pack::ArchiveWriter& writer) {
                            writer.AddFile("payload/bin/extra", "not signed", 0755);
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/bin/extra is not listed in the signed manifest"},
        RefusalCase{"FileMissing",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        // Listed with a size of 4 and the digest of "gone", a file the archive
                        // never receives.
                        parts.signedList = [](std::vector<packages::SignedEntry>& listed) {
                            listed.push_back(
                                {"share/gone.txt", false, 0644, 4, {*packages::Sha256Of("gone")}});
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/share/gone.txt is listed in the signed manifest but missing"},
        RefusalCase{
            "FileTurnedIntoALink",
            [](SignatureRefusal& test) {
                auto parts = test.Good();
                // Index 1 and 2 are the readme and the big file, so bin/run is no longer a regular
                // file in the archive.
                parts.files = {Files()[1], Files()[2]};
                parts.extra = [](pack::ArchiveWriter& writer) {
                    // A symbolic link takes bin/run's place in the archive.
                    writer.AddSpecial("payload/bin/run", pack::SpecialEntry::Symlink, "/bin/sh");
                };
                parts.signedList = [](std::vector<packages::SignedEntry>& listed) {
                    // Signed as a regular file so the manifest still lists it; the refusal must
                    // come from the link itself.
                    listed.push_back({"bin/run", false, 0755, 4, {*packages::Sha256Of("run\n")}});
                };
                return test.Write(parts);
            },
            // Refused for holding a link at all, before any signature is looked at.
            platform::ERROR_INSTALL_PACKAGE_INVALID,
            "the package is damaged: the entry \"payload/bin/run\" is a symbolic link, "
            "which a package may "
            "not hold"},
        RefusalCase{"ModeChanged",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        parts.signedList = [](std::vector<packages::SignedEntry>& listed) {
                            // front() is bin/run, as the expected message shows, so the signature
                            // claims 0644 while the archive holds 0755.
                            listed.front().mode = 0644;
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/bin/run was changed after the package was signed: its mode is 0755 "
                    "where 0644 was signed"},
        RefusalCase{"ManifestEditedAfterSigning",
                    [](SignatureRefusal& test) {
                        // Signed in full first, so the manifest changes only after the signature
                        // was made over it.
                        const fs::path package = test.Write(test.Good());
                        // The digest of package.json is the first in the manifest; one of its
                        // digits changes, and the signature no longer fits.
                        std::string bytes = ReadFile(package.string());
                        // The key and its opening quote take 16 characters, so at + 16 points at
                        // the first character of the digest.
                        const std::size_t at = bytes.find("\"PackageJson\": \"");
                        EXPECT_NE(at, std::string::npos);
                        char& digit = bytes[at + 16];
                        // Swaps '0' and '1', and any other character becomes '0', so the digit
                        // always changes and the length stays the same.
                        digit = digit == '0' ? '1' : '0';
                        // The edited bytes overwrite the package in place, leaving the archive's
                        // structure intact.
                        std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
                        return package;
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "the package's signature does not fit its manifest"},
        RefusalCase{"SignerNotTrusted",
                    [](SignatureRefusal& test) {
                        // A leaf under a root the machine does not trust, otherwise fit for code
                        // signing.
                        return test.SignedBy("Stranger", Options([](LeafOptions& o) {
                                                 o.issuer = LeafOptions::Issuer::UntrustedRoot;
                                             }));
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the package's publisher is not trusted" + SignerText("Stranger")},
        RefusalCase{"SignerExpired",
                    [](SignatureRefusal& test) {
                        return test.SignedBy("Expired Publisher", Options([](LeafOptions& o) {
                                                 // Valid from two hours ago until one hour ago,
                                                 // relative to when it is issued, so it has already
                                                 // expired.
                                                 o.validFrom = std::chrono::seconds(-7200);
                                                 o.validUntil = std::chrono::seconds(-3600);
                                             }));
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's certificate has expired or is not yet valid" +
                        SignerText("Expired Publisher")},
        RefusalCase{
            "SignerWithoutCodeSigning",
            [](SignatureRefusal& test) {
                return test.SignedBy("Web Server", Options([](LeafOptions& o) {
                                         // Has a server-authentication usage in place of code
                                         // signing.
                                         o.usage = LeafOptions::Usage::ServerAuth;
                                     }));
            },
            platform::ERROR_INSTALL_PACKAGE_REJECTED,
            "the publisher's certificate is not for code signing" + SignerText("Web Server")},
        RefusalCase{
            "SignerRevokedInTheCache",
            [](SignatureRefusal& test) {
                // Signing through SignedBy issues the new leaf before the CRL is made.
                const fs::path package =
                    test.SignedBy("Revoked Publisher", TestPublisher::CodeSigning());
                const std::uint64_t serial = 3 + 1;  // root 1, intermediate 2, the fixture's 3
                // The CRL is issued by the intermediate and lists only that serial.
                const boost::filesystem::path crl =
                    test.pki.IssueCrl("revoked.crl", CrlIssuer::Intermediate, {serial});
                // Put in the sandbox's CRL cache for the intermediate, so the installer finds the
                // revocation without a network fetch.
                Cache(crl, CachedCrlOf(test.sandbox, test.pki.Folder() / "intermediate.pem"));
                return package;
            },
            platform::ERROR_INSTALL_PACKAGE_REJECTED,
            "the publisher's certificate has been revoked" + SignerText("Revoked Publisher")},
        // Cryptography that can be broken, or forged with collisions, vouches for nobody.
        RefusalCase{"SignerKeyRsa1024",
                    [](SignatureRefusal& test) {
                        // SHA256 for the signature leaves key size as the only fault.
                        return test.SignedWith("RSA-1024 Publisher",
                                               Options([](LeafOptions& o) { o.rsaBits = 1024; }),
                                               "SHA256");
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's key is too weak to be trusted (RSA of 1024 bits; RSA of 2048 "
                    "bits or EC of 224 "
                    "bits at least)" +
                        SignerText("RSA-1024 Publisher")},
        RefusalCase{"SignerKeyRsa512",
                    [](SignatureRefusal& test) {
                        // Only the start of the message is pinned, as far as the key size.
                        return test.SignedWith("RSA-512 Publisher",
                                               Options([](LeafOptions& o) { o.rsaBits = 512; }),
                                               "SHA256");
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's key is too weak to be trusted (RSA of 512"},
        RefusalCase{"SignerCertificateSignedWithSha1",
                    [](SignatureRefusal& test) {
                        // The leaf's certificate is signed with SHA1 while the package signature
                        // uses SHA256, so only the chain is weak.
                        return test.SignedWith(
                            "SHA-1 Publisher",
                            Options([](LeafOptions& o) { o.signatureDigest = "SHA1"; }), "SHA256");
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's certificate chain uses cryptography too weak to be trusted"},
        RefusalCase{"SignerCertificateSignedWithMd5",
                    [](SignatureRefusal& test) {
                        return test.SignedWith("MD5 Publisher", Options([](LeafOptions& o) {
                                                   // Issued by the RSA intermediate, which then signs
                                                   // the certificate with MD5.
                                                   o.issuer = LeafOptions::Issuer::RsaIntermediate;
                                                   o.signatureDigest = "MD5";
                                               }),
                                               "SHA256");
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's certificate chain uses cryptography too weak to be trusted"},
        RefusalCase{"SignatureDigestSha1",
                    [](SignatureRefusal& test) {
                        // A sound code-signing leaf, so the SHA1 digest of the package signature
                        // is the only fault.
                        return test.SignedWith("Publisher Of SHA-1", TestPublisher::CodeSigning(),
                                               "SHA1");
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "the package's signature was made with the digest SHA1, which is not accepted"},
        RefusalCase{"SignatureDigestMd5",
                    [](SignatureRefusal& test) {
                        // An RSA key of 2048 bits meets the key rule in the messages above, so
                        // only the MD5 digest is left to refuse.
                        return test.SignedWith("Publisher Of MD5",
                                               Options([](LeafOptions& o) { o.rsaBits = 2048; }),
                                               "MD5");
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "the package's signature was made with the digest MD5, which is not accepted"}),
    [](const auto& test) { return test.param.name; });

// The fixture's publisher is issued by the PKI's intermediate, which its signature carries: the
// chain goes through it to the root the machine trusts.
TEST_F(PackageSignature, PackageSignedThroughAnIntermediateInstalls) {
    // BuildPackage signs with the fixture's publisher.
    ASSERT_EQ(Install(BuildPackage(Files())), platform::ERROR_SUCCESS);

    // A folder written from the same list serves as the expected tree.
    WritePayload(Root() / "reference", Files());
    EXPECT_EQ(Snapshot(InstallDir()), Snapshot(Root() / "reference"));
    // A successful install leaves no error text.
    EXPECT_EQ(installer.LastErrorText(), "");
}

TEST_F(PackageSignature, GzippedSignedPackageIsCheckedToo) {
    // The same files, gzipped by pack, must install, which shows a good compressed package passes
    // its checks.
    const fs::path good = BuildPackage(Files(), Product(), pack::Compression::Gzip);
    ASSERT_EQ(Install(good), platform::ERROR_SUCCESS);
    // Removes the product, so the next install starts on an empty machine.
    ASSERT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);

    // The same archive, its big file's signed digest changed: found in bytes the decompressor owns.
    auto parts = Good();
    parts.signedList = [](std::vector<packages::SignedEntry>& listed) {
        // Flips one bit of the first byte of big.bin's first block digest.
        listed.back().blocks.front()[0] ^= 1;
    };
    const fs::path bad = Write(parts);
    const fs::path gzipped = Root() / "bad.pkg.gz";
    // The archive is gzipped by the system's gzip, so the installer meets the change only while
    // decompressing; the single quotes keep the paths one argument each.
    ASSERT_EQ(std::system(("gzip -c '" + bad.string() + "' > '" + gzipped.string() + "'").c_str()),
              0);

    EXPECT_EQ(Install(gzipped), platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_EQ(installer.LastErrorText(),
              "payload/share/big.bin was changed after the package was signed");
    // Nothing was left behind, even though some files may have been copied before the change was
    // found.
    EXPECT_FALSE(fs::exists(InstallDir()));
}

TEST_F(PackageSignature, UnsignedPackageAllowedBySetupConfInstallsWithAWarning) {
    // Covers a comment line, a blank line, and spaces around the name and the "=".
    WriteText(SettingsPath(sandbox),
              "# Packages of our own build server are not signed.\n\n"
              "  AllowUnsignedPackages = true\n");

    ASSERT_EQ(Install(Unsigned()), platform::ERROR_SUCCESS);

    // Exactly one warning, naming the settings file that allowed the install.
    EXPECT_EQ(
        recorder.Warnings(),
        std::vector<std::string>{"the package is not signed; it is installed because " +
                                 SettingsPath(sandbox).string() + " allows unsigned packages"});
    // Five entries: the files run, readme.txt and big.bin plus the folders bin and share.
    EXPECT_EQ(Snapshot(InstallDir()).size(), 5u);
}

// The installation takes over the package its check scanned, but only while the path still names
// that file, and judges it again under the settings the check read: a run reads setup.conf once.
TEST_F(PackageSignature, InstallationAfterACheckJudgesWhatThePathNamesThen) {
    // Checked while the path names this signed package.
    const fs::path checked = Write(Good());
    ASSERT_EQ(installer.VerifyPackage(checked.string(), recorder), platform::ERROR_SUCCESS);
    // Signed as well, with the same payload: only its package.json tells it apart.
    pack::ProductDescription later = Product();
    later.productVersion = "9.9.9";
    auto parts = Good();
    // Both copies change together, so the later package is correctly signed.
    parts.packageJson = parts.signedPackageJson = pack::ManifestText(later);
    // The path now names the later package, and installing it shows that the later file is what
    // gets judged.
    fs::rename(Write(parts), checked);

    ASSERT_EQ(Install(checked), platform::ERROR_SUCCESS);
    EXPECT_EQ(ReadRecord(RecordPath()).fields["ProductVersion"], "9.9.9");
    // The product is removed by hand, so the next part starts with no install.
    fs::remove_all(InstallDir());
    fs::remove(RecordPath());

    const fs::path unsignedPackage = Unsigned();
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=true\n");
    // The settings allowing unsigned packages are read here, at the check.
    ASSERT_EQ(installer.VerifyPackage(unsignedPackage.string(), recorder), platform::ERROR_SUCCESS);
    // A FIFO now would hold a second read for ever.
    fs::remove(SettingsPath(sandbox));
    // If Install opened setup.conf again, it would block on this FIFO; success shows it uses what
    // the check read.
    ASSERT_EQ(mkfifo(SettingsPath(sandbox).c_str(), 0644), 0);
    EXPECT_EQ(Install(unsignedPackage), platform::ERROR_SUCCESS) << installer.LastErrorText();
    // The FIFO is removed before the file is rewritten, since WriteText would block opening it.
    fs::remove(SettingsPath(sandbox));
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=false\n");
    // A new check reads the new setting and refuses the unsigned package.
    EXPECT_EQ(Install(Unsigned()), platform::ERROR_INSTALL_PACKAGE_REJECTED);
}

TEST_F(PackageSignature, CheckedUnsignedPackageIsAnnouncedOnceAsItIsInstalled) {
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=true\n");
    const fs::path package = Unsigned();

    ASSERT_EQ(installer.VerifyPackage(package.string(), recorder), platform::ERROR_SUCCESS);
    // The check alone gives no warning.
    EXPECT_TRUE(recorder.Warnings().empty());
    ASSERT_EQ(Install(package), platform::ERROR_SUCCESS);

    // One warning, given at install, not at both the check and the install.
    EXPECT_EQ(recorder.Warnings().size(), 1u);
    EXPECT_EQ(Snapshot(InstallDir()).size(), 5u);
}

TEST_F(PackageSignature, SignedPackageIsCheckedEvenWhereUnsignedOnesAreAllowed) {
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=true\n");
    auto parts = Good();
    // An unsigned extra file inside a signed package.
    parts.extra = [](pack::ArchiveWriter& writer) { writer.AddFile("payload/bin/extra", "x"); };

    // Being signed puts the package under full checking, whatever AllowUnsignedPackages says.
    EXPECT_EQ(Install(Write(parts)), platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_FALSE(fs::exists(InstallDir()));
}

// The copy's buffers are few; a package of blocks larger than they hold together must still go
// through, with its digests checked.
TEST_F(PackageSignature, PackageOfTheLargestBlocksInstallsAndIsChecked) {
    // Two full blocks of the largest size and a last block of one byte.
    const std::string bytes = Pattern(2 * packages::kMaxBlockSize + 1);
    auto parts = Good();
    parts.blockSize = packages::kMaxBlockSize;
    // One file alone, so listed.back() below is this file.
    parts.files = {{"share/large.bin", bytes}};
    ASSERT_EQ(Install(Write(parts)), platform::ERROR_SUCCESS);
    EXPECT_EQ(ReadFile((InstallDir() / "share/large.bin").string()), bytes);

    // Copies the parts, blockSize and file included, and changes only the signed list.
    auto changed = parts;
    changed.signedList = [](std::vector<packages::SignedEntry>& listed) {
        // blocks[1] is the second full block, reached only after the first block has been copied.
        listed.back().blocks[1][0] ^= 1;
    };
    EXPECT_EQ(Install(Write(changed)), platform::ERROR_INSTALL_PACKAGE_INVALID);
}

// The block size the boundary and sparse cases are measured in.
constexpr std::size_t kBlock = packages::kDefaultBlockSize;

// The bytes a publisher signed, one of them other than those packed.
std::vector<packages::Sha256Digest> SignedWithAChange(std::string bytes, std::size_t at) {
    // An empty file's one digest is that of no bytes, not of one.
    if (bytes.empty()) {
        // Any one byte differs from an empty file, and its single digest then differs from that of
        // no bytes.
        bytes = "x";
    } else {
        // XOR 0x40 always changes the byte; changeAt must be below the size.
        bytes[at] ^= 0x40;
    }
    // BlockDigestsOf is assumed to succeed on in-memory bytes.
    return packages::BlockDigestsOf(bytes, kBlock)->blocks;
}

// A file size at or around a block boundary, and a byte whose change the install must catch.
struct BoundaryCase {
    const char* name;
    std::size_t size;
    std::size_t changeAt;  // the byte signed otherwise in the package that must be refused
};

// Prints the case by its name.
void PrintTo(const BoundaryCase& value, std::ostream* out) {
    *out << value.name;
}

// Uses the fixture's builders to write a single-file package per boundary case.
class BlockBoundary : public PackageSignature,
                      public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(BlockBoundary, InstallsTheBytesSignedAndRefusesOneChanged) {
    // Pattern is deterministic, so the signed digests and the install's re-read agree.
    const std::string bytes = Pattern(GetParam().size);
    auto parts = Good();
    parts.files = {{"share/file.bin", bytes}};
    ASSERT_EQ(Install(Write(parts)), platform::ERROR_SUCCESS);
    EXPECT_EQ(ReadFile((InstallDir() / "share/file.bin").string()), bytes);
    // Removes the product so the changed package faces an empty machine.
    ASSERT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);

    // Captures by reference; Write calls it within this test body, while bytes and the parameter
    // are alive.
    parts.signedList = [&](std::vector<packages::SignedEntry>& listed) {
        listed.back().blocks = SignedWithAChange(bytes, GetParam().changeAt);
    };
    EXPECT_EQ(Install(Write(parts)), platform::ERROR_INSTALL_PACKAGE_INVALID);
    // The message is the same at every boundary, the empty file included.
    EXPECT_EQ(installer.LastErrorText(),
              "payload/share/file.bin was changed after the package was signed");
    EXPECT_FALSE(fs::exists(InstallDir()));
}

// For example, OneByteMoreThanABlock has kBlock + 1 bytes and changes the byte at kBlock, the only
// one in the short second block; ChangeInTheLastShortBlock has a last block of 10 bytes and
// changes its sixth byte.
INSTANTIATE_TEST_SUITE_P(
    Files, BlockBoundary,
    ::testing::Values(BoundaryCase{"Empty", 0, 0},
                      BoundaryCase{"ExactlyOneBlock", kBlock, kBlock - 1},
                      BoundaryCase{"OneByteMoreThanABlock", kBlock + 1, kBlock},
                      BoundaryCase{"ChangeInTheLastShortBlock", 2 * kBlock + 10, 2 * kBlock + 5},
                      BoundaryCase{"ChangeInTheFirstOfSeveralBlocks", 3 * kBlock, 100}),
    [](const auto& test) { return test.param.name; });

// A file that is sparse on disk, packed by GNU tar as data and holes: the holes' zeros are what
// the publisher signed, and they are checked without being read.
struct SparseCase {
    // The case's name, used when printing it.
    const char* name;
    // When true, the signed content has a byte set inside a hole, which the archive stores as
    // zeros.
    bool signedWithDataInTheHole;
    // The code Install must return.
    std::uint32_t code;
    // The whole expected LastErrorText, empty on success.
    std::string detail;
};

// Prints the case by its name.
void PrintTo(const SparseCase& value, std::ostream* out) {
    *out << value.name;
}

// Packs with GNU tar instead of ArchiveWriter, so that holes come into the archive as tar sparse
// entries.
class SparseFile : public PackageSignature, public ::testing::WithParamInterface<SparseCase> {
protected:
    // Three full blocks and 1000 bytes, so the file ends in a short fourth block.
    static constexpr std::size_t kSize = 3 * kBlock + 1000;
    // Data at the start and in the third block; a hole from the first block into the third, and
    // another to the end.
    static constexpr std::pair<std::size_t, std::size_t> kData[] = {{0, 1000},
                                                                    {2 * kBlock + 500, 1000}};

    static std::string Content() {
        const std::string pattern = Pattern(kSize);
        std::string bytes(kSize, '\0');
        // Copies the pattern only over the two data ranges and leaves zeros elsewhere, which is
        // what reading the sparse file yields.
        for (const auto& [at, size] : kData) bytes.replace(at, size, pattern, at, size);
        return bytes;
    }

    // The package GNU tar makes of a folder holding package.json, the payload, the manifest
    // signed for signedContent and its signature.
    fs::path Pack(const std::string& signedContent) {
        // The tree tar packs; the entry names under it are the ones the installer expects.
        const fs::path staging = Root() / "staging";
        const std::string packageJson = pack::ManifestText(Product());
        WriteText(staging / "package.json", packageJson);
        // Writes only the data ranges, so the filesystem may leave the rest as holes.
        WriteSparse(staging / "payload/share/sparse.bin");
        // Explicit 0755 matches the mode the manifest signs for the folder, whatever the umask
        // left.
        fs::permissions(staging / "payload", static_cast<fs::perms>(0755));
        fs::permissions(staging / "payload/share", static_cast<fs::perms>(0755));
        // Built by hand, since ArchiveWriter is not used here: the folder share and the file, with
        // its size and the digests of signedContent.
        const packages::SignedManifest manifest{
            kBlock,
            *packages::Sha256Of(packageJson),
            {{"share", true, 0755, 0, {}},
             {"share/sparse.bin", false, 0644, kSize,
              packages::BlockDigestsOf(signedContent, kBlock)->blocks}}};
        const std::string text = packages::SignedManifestText(manifest);
        WriteText(staging / "manifest.json", text);
        // The fixture's trusted publisher signs the manifest text exactly as written.
        WriteText(staging / "signature.p7s", publisher.Signer().Sign(text));
        const fs::path package = Root() / "sparse.pkg";
        // --sparse stores the holes as a map instead of zeros; the paths are quoted for the shell.
        const std::string command = "tar --sparse --format=gnu -cf '" + package.string() +
                                    "' -C '" + staging.string() +
                                    "' package.json payload manifest.json signature.p7s";
        // A non-zero status, as when tar is missing, fails the case here.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return package;
    }

private:
    static void WriteSparse(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // open and pwrite are used directly because streams cannot write at an offset and leave a
        // hole.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // On failure this returns from WriteSparse only, and Pack goes on without the file.
        ASSERT_GE(fd, 0);
        const std::string content = Content();
        // Sets the full size first, so every byte not written below reads as zero.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
        // Writes each data range at its offset and touches nothing between them.
        for (const auto& [at, size] : kData) {
            EXPECT_EQ(pwrite(fd, content.data() + at, size, static_cast<off_t>(at)),
                      static_cast<ssize_t>(size));
        }
        close(fd);
        // 0644 matches the mode signed for the file, whatever the umask gave at creation.
        fs::permissions(path, static_cast<fs::perms>(0644));
    }
};

TEST_P(SparseFile, IsCheckedWithItsHolesAsZeros) {
    std::string signedContent = Content();
    // kBlock + 7 lies in the first hole, in the second block, where the packed file holds zeros.
    if (GetParam().signedWithDataInTheHole) signedContent[kBlock + 7] = 'x';
    const fs::path package = Pack(signedContent);
    // Packed as holes, not as the zeros of a file three times the size.
    ASSERT_LT(fs::file_size(package), kBlock);

    EXPECT_EQ(Install(package), GetParam().code);

    EXPECT_EQ(installer.LastErrorText(), GetParam().detail);
    // On success the installed file must read back as the data with zeros in the holes.
    if (GetParam().code == platform::ERROR_SUCCESS) {
        EXPECT_EQ(ReadFile((InstallDir() / "share/sparse.bin").string()), Content());
    } else {
        EXPECT_FALSE(fs::exists(InstallDir()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holes, SparseFile,
    ::testing::Values(SparseCase{"SignedAsPacked", false, platform::ERROR_SUCCESS, ""},
                      SparseCase{
                          "SignedWithDataInTheHole", true, platform::ERROR_INSTALL_PACKAGE_INVALID,
                          "payload/share/sparse.bin was changed after the package was signed"}),
    [](const auto& test) { return test.param.name; });

// The case's name, used when printing it.
struct SettingsCase {
    const char* name;
    // Runs after the parent folder exists, and may write text or make a folder, FIFO or link.
    std::function<void(const fs::path&)> make;  // puts what the case has where setup.conf is read
    // The expected text after the settings path and a space.
    std::string detail;                         // after the file's path
};

// Prints the case by its name.
void PrintTo(const SettingsCase& value, std::ostream* out) {
    *out << value.name;
}

// Captures text by value, because the returned function runs after the case list is built.
std::function<void(const fs::path&)> Text(std::string text) {
    // Writes the text as given, so CR-only and CR LF line ends reach the file.
    return [text](const fs::path& path) { WriteText(path, text); };
}

// Uses the fixture's sandbox to place the settings file.
class BadSettings : public PackageSignature, public ::testing::WithParamInterface<SettingsCase> {};

// A setting that cannot be read is never taken for its default: nothing is installed, signed or
// not.
TEST_P(BadSettings, FailTheInstallationNamingTheFileAndTheLine) {
    const fs::path settings = SettingsPath(sandbox);
    // mkfifo and create_symlink need the folder to exist already.
    fs::create_directories(settings.parent_path());
    GetParam().make(settings);

    // A good signed package, so only the settings can explain the failure.
    EXPECT_EQ(Install(BuildPackage(Files())), packages::ERROR_BAD_CONFIGURATION);

    // The settings path first, then the detail, with one space between.
    EXPECT_EQ(installer.LastErrorText(), settings.string() + " " + GetParam().detail);
    EXPECT_FALSE(fs::exists(InstallDir()));
}

// Line numbers count from 1, and CR, LF and CR LF each end a line; the sizes in the limit messages
// are the installer's own limits.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettings,
    ::testing::Values(
        SettingsCase{"UnknownName", Text("# unsigned packages\nAllowUnsigned=true\n"),
                     "line 2: unknown setting \"AllowUnsigned\""},
        SettingsCase{"NotTrueOrFalse", Text("AllowUnsignedPackages=yes\n"),
                     "line 1: AllowUnsignedPackages must be true or false, not \"yes\""},
        SettingsCase{"NoEquals", Text("\n\nAllowUnsignedPackages\n"),
                     "line 3: \"AllowUnsignedPackages\" is not of the form Name=value"},
        SettingsCase{"SetTwice",
                     Text("AllowUnsignedPackages=false\r\nAllowUnsignedPackages=true\r\n"),
                     "line 2: AllowUnsignedPackages is set twice"},
        SettingsCase{"StallOfZero", Text("TransferStallSeconds=0\n"),
                     "line 1: TransferStallSeconds must be a whole number of seconds from 1 to "
                     "86400, not \"0\""},
        SettingsCase{"StallBeyondADay", Text("TransferStallSeconds=86401\n"),
                     "line 1: TransferStallSeconds must be a whole number of seconds from 1 to "
                     "86400, not \"86401\""},
        SettingsCase{"StallNegative", Text("TransferStallSeconds=-5\n"),
                     "line 1: TransferStallSeconds must be a whole number of seconds from 1 to "
                     "86400, not \"-5\""},
        SettingsCase{"StallWithUnit", Text("TransferStallSeconds=30s\n"),
                     "line 1: TransferStallSeconds must be a whole number of seconds from 1 to "
                     "86400, not \"30s\""},
        SettingsCase{"StallEmpty", Text("TransferStallSeconds=\n"),
                     "line 1: TransferStallSeconds must be a whole number of seconds from 1 to "
                     "86400, not \"\""},
        // Read as octal by some tools and as decimal by others: neither is guessed.
        SettingsCase{"StallWithLeadingZero", Text("TransferStallSeconds=0300\n"),
                     "line 1: TransferStallSeconds must be a whole number of seconds from 1 to "
                     "86400, not \"0300\""},
        SettingsCase{
            "StallHuge", Text("TransferStallSeconds=99999999999999999999\n"),
            "line 1: TransferStallSeconds must be a whole number of seconds from 1 to 86400, not "
            "\"99999999999999999999\""},
        SettingsCase{
            "StallSetTwice",
            Text("TransferStallSeconds=30\nAllowUnsignedPackages=false\nTransferStallSeconds=30\n"),
            "line 3: TransferStallSeconds is set twice"},
        // Lines ended by a CR alone are lines, not one long comment.
        SettingsCase{"UnknownNameAfterCrOnlyLineEnds",
                     Text("# unsigned packages\rAllowUnsigned=true\r"),
                     "line 2: unknown setting \"AllowUnsigned\""},
        SettingsCase{"Folder", [](const fs::path& path) { fs::create_directories(path); },
                     "cannot be read: it is not a regular file but a folder"},
        // Opened as a plain read would be, a FIFO nobody writes to would hold the run for ever.
        SettingsCase{"Fifo", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
                     "cannot be read: it is not a regular file but a FIFO"},
        SettingsCase{"Device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
                     "cannot be read: it is not a regular file but a device"},
        SettingsCase{
            "LinkToNothing",
            [](const fs::path& path) { fs::create_symlink(path.string() + ".gone", path); },
            "cannot be read: it is a link to nothing"},
        SettingsCase{"TooLarge",
                     Text("# " + std::string(platform::kMaxSetupConfigurationBytes, 'x') + "\n"),
                     "cannot be read: it is larger than 64 KiB, the most it may be"}),
    [](const auto& test) { return test.param.name; });

// What editors on other systems write is read as the administrator meant it.
TEST_F(PackageSignature, SettingsWithAByteOrderMarkOrCrLineEndsAreRead) {
    // Each literal becomes a std::string; the byte order mark is kept as a separate literal where
    // an 'A' follows, because a \x escape would otherwise swallow the 'A' as another hex digit.
    for (const std::string text :
         {"\xEF\xBB\xBF"
          "AllowUnsignedPackages=true\n",
          "# our build server does not sign yet\rAllowUnsignedPackages=true\r",
          "\xEF\xBB\xBF# CR LF\r\nAllowUnsignedPackages = true\r\n"}) {
        std::string error;
        // Parses text directly, without any file, and reports failure through error.
        const auto settings = platform::ParseSetupConfiguration(text, error);
        // ASSERT stops the test at the first text that fails to parse, printing the parser's
        // error.
        ASSERT_TRUE(settings) << error;
        EXPECT_TRUE(settings->allowUnsignedPackages) << text;
    }
    // The same byte order mark with a CR-only ending, now read through the file the installer
    // uses.
    WriteText(SettingsPath(sandbox),
              "\xEF\xBB\xBF"
              "AllowUnsignedPackages=true\r");
    // Success shows the installer reads the file with the same rules as the parser.
    EXPECT_EQ(Install(Unsigned()), platform::ERROR_SUCCESS) << installer.LastErrorText();
}

TEST(SetupSettings, StallLimitIsReadWithinItsBounds) {
    // A settings text and the stall limit it must yield; nullopt means the setting is absent.
    struct Case {
        std::string text;
        std::optional<std::uint32_t> seconds;
    };
    // An empty text and a commented-out line both leave the limit unset; 1 and 86400 are the
    // bounds; spaces, CR LF and a missing final newline are all accepted.
    for (const Case& c :
         {Case{"", std::nullopt}, Case{"# TransferStallSeconds=30\n", std::nullopt},
          Case{"TransferStallSeconds=1\n", 1u}, Case{"TransferStallSeconds = 300 \r\n", 300u},
          Case{"AllowUnsignedPackages=true\nTransferStallSeconds=86400", 86400u}}) {
        std::string error;
        const auto settings = platform::ParseSetupConfiguration(c.text, error);
        // Every case must parse, so the only check left is the value read.
        ASSERT_TRUE(settings) << c.text << ": " << error;
        EXPECT_EQ(settings->transferStallSeconds, c.seconds) << c.text;
    }
}

// The publisher file replaces the machine's trust store for packages: a publisher the machine
// trusts but the file does not list is refused, and one the file lists is taken.
TEST_F(PackageSignature, PublishersFileRestrictsTrustToItsCertificates) {
    // A leaf under the root the machine does not trust, signed as a good package.
    const fs::path listed =
        SignedBy("Listed Publisher",
                 Options([](LeafOptions& o) { o.issuer = LeafOptions::Issuer::UntrustedRoot; }));
    fs::create_directories(PublishersPath(sandbox).parent_path());
    // The publishers file lists only that untrusted root.
    fs::copy_file(fs::path(pki.Folder().string()) / "untrusted-root.pem", PublishersPath(sandbox));

    // The fixture's publisher chains to the machine's trusted root, yet is refused because the
    // file does not list that root.
    EXPECT_EQ(Install(BuildPackage(Files())), platform::ERROR_INSTALL_PACKAGE_REJECTED);
    EXPECT_EQ(installer.LastErrorText(),
              "the package's publisher is not trusted" + SignerText("Quarn Test Publisher"));
    EXPECT_FALSE(fs::exists(InstallDir()));

    // The listed publisher is accepted although the machine does not trust its root.
    EXPECT_EQ(Install(listed), platform::ERROR_SUCCESS);
    EXPECT_EQ(installer.LastErrorText(), "");
}

// A publisher of RSA, strong enough, is trusted like one of EC: what is refused is weakness.
TEST_F(PackageSignature, PublisherWithAnRsaKeyOf2048BitsInstalls) {
    // RSA of 2048 bits with a SHA256 signature, both at or above the minimums the refusal messages
    // give.
    const fs::path package = SignedWith(
        "RSA-2048 Publisher", Options([](LeafOptions& o) { o.rsaBits = 2048; }), "SHA256");

    EXPECT_EQ(Install(package), platform::ERROR_SUCCESS) << installer.LastErrorText();
}

// Self-signed certificates of one key, each of its own name: a publishers file as long as an
// attacker or a careless script makes it, PEM text.
std::string ManyCertificates(int count) {
    // One P-256 key serves every certificate, so cost grows with count through signing and PEM
    // writing only.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // Each certificate is self-signed, with issuer equal to subject, and serial i + 1, so serials
    // are unique and nonzero.
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
        X509* made = certificate.get();
        const std::string name = "Stranger " + std::to_string(i);
        X509_NAME* subject = X509_get_subject_name(made);
        // The && chain stops at the first failing step, and the exception below names the
        // certificate.
        const bool built =
            ASN1_INTEGER_set(X509_get_serialNumber(made), i + 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(made), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(made), 3600) != nullptr &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(made, subject) == 1 && X509_set_pubkey(made, key.get()) == 1 &&
            X509_sign(made, key.get(), EVP_sha256()) > 0 &&
            PEM_write_bio_X509(out.get(), made) == 1;
        if (!built) throw std::runtime_error("cannot make certificate " + name);
    }
    char* data = nullptr;
    // Points into memory the BIO owns; it is copied into the string before the BIO is freed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// The trust a run has in publishers is the publishers file as the run first read it: read once,
// in time that grows with its length and no faster, and a cancel answered while it is read.
TEST_F(PackageSignature, LongPublishersFileIsReadOnceAndCanBeCancelled) {
    // 20000 certificates of strangers, with the trusted root appended last, so the one that
    // matters comes at the very end.
    const std::string strangers = ManyCertificates(20000);
    WriteText(PublishersPath(sandbox), strangers + ReadFile(pki.RootFile().string()));
    const fs::path package = BuildPackage(Files());

    // Set to 1 so the recorder cancels at the first progress question; the single "go on?" entry
    // is that question, asked while the file is read.
    recorder.cancelAt = 1;
    EXPECT_EQ(installer.VerifyPackage(package.string(), recorder),
              platform::ERROR_INSTALL_USEREXIT);
    // Cancelling is not an error, so no text is left.
    EXPECT_EQ(installer.LastErrorText(), "");
    ASSERT_EQ(recorder.Progress().size(), 1u);
    EXPECT_EQ(recorder.Progress().front(), "go on?");

    // Set to 0 so the same check runs to the end, reading the whole file and finding the root.
    recorder.cancelAt = 0;
    EXPECT_EQ(installer.VerifyPackage(package.string(), recorder), platform::ERROR_SUCCESS)
        << installer.LastErrorText();
    // Read already: what the file holds now counts from the next run on.
    WriteText(PublishersPath(sandbox), "");
    EXPECT_EQ(Install(package), platform::ERROR_SUCCESS) << installer.LastErrorText();
    // Five entries: three files and the folders bin and share.
    EXPECT_EQ(Snapshot(InstallDir()).size(), 5u);
}

struct PublishersCase {
    const char* name;
    // Receives the path and the test PKI, so a case can copy a real certificate in.
    std::function<void(const fs::path& file, const TestPki& pki)> make;
    // The reason expected after the path and " cannot be used: ".
    std::string why;  // after "<file> cannot be used: "
};

// Prints the case by its name.
void PrintTo(const PublishersCase& value, std::ostream* out) {
    *out << value.name;
}

class UnusablePublishersFile : public PackageSignature,
                               public ::testing::WithParamInterface<PublishersCase> {};

// A publishers file the installer cannot use is named with what is wrong with it, never taken for
// a publisher that is not trusted, and never waited on.
TEST_P(UnusablePublishersFile, RefusesThePackageNamingTheFileAndWhy) {
    // The publishers path inside the sandbox.
    const fs::path publishers = PublishersPath(sandbox);
    // mkfifo and create_symlink need the folder to exist already.
    fs::create_directories(publishers.parent_path());
    GetParam().make(publishers, pki);

    // A good package from the fixture's publisher, so the file is the only cause of the refusal.
    EXPECT_EQ(Install(BuildPackage(Files())), platform::ERROR_INSTALL_PACKAGE_REJECTED);

    // The exact text: path, fixed phrase, reason.
    EXPECT_EQ(installer.LastErrorText(),
              publishers.string() + " cannot be used: " + GetParam().why);
    EXPECT_FALSE(fs::exists(InstallDir()));
}

std::string DerOf(const boost::filesystem::path& pem) {
    // A null BIO makes the read below return null, and the function then yields an empty string.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pem.c_str(), "r"), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
    unsigned char* der = nullptr;
    // i2d_X509 allocates der when it is passed a null pointer; OPENSSL_free releases it and
    // accepts null.
    const int length = certificate ? i2d_X509(certificate.get(), &der) : 0;
    // std::max turns a negative length from a failed encode into an empty string.
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(der);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusablePublishersFile,
    ::testing::Values(
        PublishersCase{"Empty", [](const fs::path& file, const TestPki&) { WriteText(file, ""); },
                       "it holds no PEM certificate (a DER file must be converted to PEM)"},
        PublishersCase{"Der",
                       [](const fs::path& file, const TestPki& pki) {
                           // Raw DER bytes carry no PEM header, so the reader finds no certificate
                           // at all.
                           WriteText(file, DerOf(pki.RootFile()));
                       },
                       "it holds no PEM certificate (a DER file must be converted to PEM)"},
        PublishersCase{
            "Garbage",
            [](const fs::path& file, const TestPki&) {
                // The PEM markers are present, but the body between them cannot be decoded.
                WriteText(
                    file,
                    "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
            },
            "certificate 1 in it is damaged or is not a certificate"},
        PublishersCase{
            "DamagedAfterAGoodOne",
            [](const fs::path& file, const TestPki& pki) {
                // The root is valid, and the entry after it is not, so the count names the second
                // certificate.
                WriteText(file,
                          ReadFile(pki.RootFile().string()) +
                              "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
            },
            "certificate 2 in it is damaged or is not a certificate"},
        PublishersCase{"Folder",
                       [](const fs::path& file, const TestPki&) { fs::create_directories(file); },
                       "it is not a regular file but a folder"},
        PublishersCase{"LinkToNothing",
                       [](const fs::path& file, const TestPki&) {
                           // The link points at a name that is never created.
                           fs::create_symlink(file.string() + ".gone", file);
                       },
                       "it is a link to nothing"},
        PublishersCase{
            "Fifo",
            [](const fs::path& file, const TestPki&) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
            "it is not a regular file but a FIFO"},
        PublishersCase{"TooLarge",
                       [](const fs::path& file, const TestPki&) {
                           // One byte over the limit; the content is only newlines, so size alone
                           // causes the refusal.
                           WriteText(file,
                                     std::string(platform::kMaxPublishersFileBytes + 1, '\n'));
                       },
                       "it is larger than 16 MiB, the most it may be"}),
    [](const auto& test) { return test.param.name; });

// pack signs with nothing an installer would refuse, and says so instead of writing a package
// nobody can install.
TEST_F(PackageSignature, PackRefusesWeakSigningIdentities) {
    // A weak identity and the exact error pack must give.
    struct Case {
        const char* name;
        LeafOptions options;
        std::string error;
    };
    // The same weaknesses the installer refuses in the refusal cases, now checked where the
    // signing key is loaded.
    const std::vector<Case> cases = {
        {"RSA-1024", Options([](LeafOptions& o) { o.rsaBits = 1024; }),
         "the signing key is too weak: RSA of 1024 bits; use RSA of 2048 bits or more, or EC of "
         "224 bits or more"},
        {"RSA-512", Options([](LeafOptions& o) { o.rsaBits = 512; }),
         "the signing key is too weak: RSA of 512 bits; use RSA of 2048 bits or more, or EC of 224 "
         "bits or more"},
        {"SHA-1", Options([](LeafOptions& o) { o.signatureDigest = "SHA1"; }),
         "the signing certificate is signed with SHA1, which installers refuse; have it issued "
         "with SHA-256 or "
         "stronger"},
        {"MD5", Options([](LeafOptions& o) {
             // Issued by the RSA intermediate, which then signs the certificate with MD5.
             o.issuer = LeafOptions::Issuer::RsaIntermediate;
             o.signatureDigest = "MD5";
         }),
         "the signing certificate is signed with MD5, which installers refuse; have it issued with "
         "SHA-256 or "
         "stronger"},
    };
    for (const Case& weak : cases) {
        // Labels any failure in this loop iteration with the case's name.
        SCOPED_TRACE(weak.name);
        // The name "Weak " plus the case's name keeps each leaf apart within the test PKI.
        const IssuedLeaf leaf = pki.IssueLeaf(std::string("Weak ") + weak.name, weak.options);
        std::string error;
        // Load returns null when it refuses, and fills error with the reason.
        EXPECT_EQ(pack::Signer::Load(
                      {leaf.key.string(), leaf.certificate.string(), leaf.chain.string()}, error),
                  nullptr);
        EXPECT_EQ(error, weak.error);
    }
}

}  // namespace
