/*
 * Tests that the installer refuses a package whose signature, signed manifest or payload does not
 * match, leaving an earlier installation and its record as they were, and that it installs
 * packages whose signed content matches, including gzipped, largest-block, block-boundary and
 * sparse ones. The fixture writes package.json and the payload with an ArchiveWriter, lists what
 * was written, and lets two hooks tamper with the archive or with that list before the manifest is
 * signed and added. The parameterized refusal cases pair a maker of a bad package with the
 * expected code and the start of LastErrorText. Further tests cover the setup.conf setting that
 * allows unsigned packages, the publishers file that replaces the machine's trust store, and how a
 * VerifyPackage check relates to a later installation of the same path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>

#include "pack/package_signer.h"
#include "platform/block_digests.h"
#include "platform/package_fixture.h"
#include "platform/setup_configuration.h"
#include "support/crl_cache.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The earlier version every refusal must leave as it was, and the files of the new one.
const std::vector<PayloadFile> kEarlier = {{"bin/run", "old run", 0755}, {"share/readme.txt", "old"}};
// The signed-list hooks take listed.front() for bin/run and listed.back() for share/big.bin, so
// the order of these entries matters; big.bin's 3 MiB plus 5 bytes is not a whole number of MiB.
const std::vector<PayloadFile> kFiles = {{"bin/run", "#!/bin/sh\necho the signed program\n", 0755},
                                         {"share/readme.txt", "readme"},
                                         {"share/big.bin", Pattern(3 * 1024 * 1024 + 5)}};

// The settings file the installer reads from the sandbox's machine folder; tests write
// AllowUnsignedPackages lines here.
fs::path SettingsPath(const Sandbox& sandbox) {
    return fs::path(sandbox.Machine().string()) / "etc/quarn-setup/setup.conf";
}

fs::path PublishersPath(const Sandbox& sandbox) {
    return fs::path(sandbox.Machine().string()) / "etc/quarn-setup/publishers.pem";
}

// Parent folders are made first so a fresh sandbox works, and binary mode keeps "\r\n" exactly as
// given, which the SetTwice settings case depends on.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Adds ways to build signed, tampered and unsigned packages on top of PackageTest, which supplies
// the sandbox, the PKI, the publisher, the installer and Install.
class PackageSignature : public PackageTest {
protected:
    // The package of kFiles as a publisher signs it, with a hook to tamper with the archive as it
    // is written or with the list that is signed.
    struct Parts {
        // The archive holds packageJson while the manifest is signed for signedPackageJson; giving
        // them different texts makes a package.json that was changed after signing.
        std::string packageJson;  // what the archive holds
        std::string signedPackageJson;
        // Runs after the payload has been written and listed, so whatever it adds to the archive
        // is absent from the signed list.
        std::function<void(pack::ArchiveWriter&)> extra = [](pack::ArchiveWriter&) {};
        // Edits the listed entries just before they are signed, while the archive keeps its real
        // bytes: a mismatch made this way looks like payload changed after signing.
        std::function<void(std::vector<platform::SignedEntry>&)> signedList =
            [](std::vector<platform::SignedEntry>&) {};
        std::vector<PayloadFile> files = kFiles;
        const pack::Signer* signer = nullptr;  // the fixture's publisher when null
        // Passed to the ArchiveWriter, which cuts each file into blocks of this size for its
        // digests.
        std::uint64_t blockSize = platform::kDefaultBlockSize;
    };

    // The archived and the signed package.json are the same text, so with the default hooks Write
    // makes a package that installs.
    Parts Good() {
        const std::string packageJson = pack::ManifestText(Product());
        return Parts{packageJson, packageJson};
    }

    // The counter gives each package a file name of its own, so several packages written in one
    // test never overwrite each other. EXPECT rather than ASSERT lets a failed step still return
    // the path, and the install that follows then shows what went wrong.
    fs::path Write(const Parts& parts) {
        const fs::path package = Root() / ("tampered" + std::to_string(++m_written) + ".pkg");
        pack::ArchiveWriter writer(parts.blockSize);
        EXPECT_TRUE(writer.Open(package, pack::Compression::None)) << writer.Error();
        writer.AddFile("package.json", parts.packageJson);
        writer.AddFolder("payload");
        for (const PayloadFile& file : parts.files) {
            // A path ending in '/' stands for a folder; the slash is cut off before the entry is
            // added.
            if (file.path.back() == '/') {
                writer.AddFolder("payload/" + file.path.substr(0, file.path.size() - 1));
            } else {
                writer.AddFile("payload/" + file.path, file.content, file.mode);
            }
        }
        // Taken before the extra hook runs; this is what keeps entries added by that hook
        // unsigned.
        std::vector<platform::SignedEntry> listed = writer.PayloadWritten();
        parts.extra(writer);
        parts.signedList(listed);
        // Null falls back to the fixture's publisher; SignedBy points this at a publisher kept
        // alive in m_others.
        const pack::Signer& signer = parts.signer != nullptr ? *parts.signer : publisher.Signer();
        EXPECT_TRUE(writer.AddSignedManifest(parts.signedPackageJson, listed, signer)) << writer.Error();
        EXPECT_TRUE(writer.Close()) << writer.Error();
        return package;
    }

    // Written by pack::WritePackage from a real folder; the test takes an empty answer as success.
    // The fixed name means a second call in one test writes over the first package.
    fs::path Unsigned() {
        const fs::path payload = Root() / "unsigned-payload";
        WritePayload(payload, kFiles);
        const fs::path package = Root() / "unsigned.pkg";
        EXPECT_EQ(pack::WritePackage(payload, Product(), package), "");
        return package;
    }

    // A good package signed by a publisher of another kind.
    fs::path SignedBy(const std::string& name, const LeafOptions& options) {
        // The Parts keep only a raw pointer to this publisher's Signer, so the publisher is held
        // in m_others for the whole test; unique_ptr keeps its address fixed as the vector grows.
        m_others.push_back(std::make_unique<TestPublisher>(pki, name, options));
        Parts parts = Good();
        parts.signer = &m_others.back()->Signer();
        return Write(parts);
    }

    // The recorder is cleared so that messages from installing the earlier version are not counted
    // by later checks.
    void InstallEarlier() {
        ASSERT_EQ(Install(BuildPackage(kEarlier)), platform::ERROR_SUCCESS);
        recorder.Clear();
    }

private:
    // Only grows; it numbers the tampered packages.
    int m_written = 0;
    std::vector<std::unique_ptr<TestPublisher>> m_others;
};

// Flips one byte of a file's content inside a signed, uncompressed package, as a download server
// that was broken into would.
fs::path ChangedInPlace(const fs::path& package, const std::string& content) {
    // The content is found as plain text only because Write stores it uncompressed. It must occur
    // exactly once so the flipped byte lies in that payload file and nowhere else. For "echo the
    // signed program" (23 bytes), the byte at offset 11 is 'g', and XOR 0x20 turns it into 'G'.
    std::string bytes = ReadFile(package.string());
    const std::size_t at = bytes.find(content);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(content, at + 1), std::string::npos) << "the content must be found once";
    bytes[at + content.size() / 2] ^= 0x20;
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
    return package;
}

// Declared ahead because RefusalCase::make takes a SignatureRefusal& before the class is defined.
class SignatureRefusal;

// One way an installation must be refused: make builds the package through the fixture, and the
// installation must answer code, with detail checked against LastErrorText.
struct RefusalCase {
    const char* name;
    std::function<fs::path(SignatureRefusal&)> make;
    std::uint32_t code;
    std::string detail;  // how LastErrorText begins; empty: it says nothing beyond the code
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const RefusalCase& value, std::ostream* out) {
    *out << value.name;
}

// The using-declarations make protected fixture members public, so the cases' lambdas, which are
// not members, can call them.
class SignatureRefusal : public PackageSignature, public ::testing::WithParamInterface<RefusalCase> {
public:
    // Reachable from the cases' makers.
    using PackageSignature::Good;
    using PackageSignature::SignedBy;
    using PackageSignature::Unsigned;
    using PackageSignature::Write;
    using PackageTest::pki;
    using PackageTest::publisher;
    using PackageTest::sandbox;
};

// The tree under opt and the record file are captured after the earlier version is installed and
// before the bad package is made. Comparing both afterwards shows that the refusal left the
// earlier product untouched.
TEST_P(SignatureRefusal, LeavesTheEarlierProductAsItWas) {
    InstallEarlier();
    const Tree before = Snapshot(Root() / "opt");
    const std::string record = ReadFile(RecordPath().string());
    const fs::path package = GetParam().make(*this);

    EXPECT_EQ(Install(package), GetParam().code);

    // An empty detail demands an empty text; otherwise only the beginning is compared.
    if (GetParam().detail.empty()) {
        EXPECT_EQ(installer.LastErrorText(), "");
    } else {
        EXPECT_THAT(installer.LastErrorText(), StartsWith(GetParam().detail));
    }
    EXPECT_EQ(Snapshot(Root() / "opt"), before);
    EXPECT_EQ(ReadFile(RecordPath().string()), record);
}

// What the refusal names of the publisher: the subject of its certificate.
std::string SignerText(const std::string& name) {
    // The common name given to SignedBy, followed by the organization that every certificate of
    // the test PKI carries.
    return ": signed by CN=" + name + ",O=Quarn Test PKI";
}

// Starts from the code-signing options, so each case changes only the one property it tests.
LeafOptions Options(std::function<void(LeafOptions&)> change) {
    LeafOptions options = TestPublisher::CodeSigning();
    change(options);
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, SignatureRefusal,
    ::testing::Values(
        RefusalCase{"Unsigned", [](SignatureRefusal& test) { return test.Unsigned(); },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED, "the package is not signed"},
        RefusalCase{"SignatureOverAnotherPackageJson",
                    [](SignatureRefusal& test) {
                        // Only the archived package.json is changed, to one with another
                        // INSTALLDIR; the signed one stays the product's own.
                        auto parts = test.Good();
                        parts.packageJson = pack::ManifestText(
                            {kProductCode, kUpgradeCode, "Quarn Host", "1.0.0", {{"INSTALLDIR", "/usr/local/evil"}}});
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID, "package.json was changed after the package was signed"},
        RefusalCase{"OnePayloadByteChanged",
                    [](SignatureRefusal& test) {
                        // Written as a good package first, then changed on disk, so the manifest
                        // and the signature are genuine.
                        return ChangedInPlace(test.Write(test.Good()), "echo the signed program");
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/bin/run was changed after the package was signed"},
        // Found once the large file has been copied: everything written is taken back.
        RefusalCase{"ByteOfALargeFileChanged",
                    [](SignatureRefusal& test) {
                        // The archive holds the real pattern. The signed digests come from a copy
                        // whose byte at 2 MiB (offset 2097152) is flipped, so the early blocks
                        // match and only a later block does not.
                        auto parts = test.Good();
                        parts.signedList = [](std::vector<platform::SignedEntry>& listed) {
                            std::string original = Pattern(3 * 1024 * 1024 + 5);
                            original[2 * 1024 * 1024] ^= 1;
                            listed.back().blocks = platform::BlockDigestsOf(original, platform::kDefaultBlockSize)->blocks;
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/share/big.bin was changed after the package was signed"},
        RefusalCase{"FileAdded",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        // Added after the payload was listed, so the file is in the archive but
                        // not in what was signed.
                        parts.extra = [](pack::ArchiveWriter& writer) {
                            writer.AddFile("payload/bin/extra", "not signed", 0755);
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID, "payload/bin/extra is not listed in the signed manifest"},
        RefusalCase{"FileMissing",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        parts.signedList = [](std::vector<platform::SignedEntry>& listed) {
                            // A regular file of mode 0644 whose size, 4, is the length of "gone",
                            // with that text's digest as its one block. It is signed but never
                            // written into the archive.
                            listed.push_back({"share/gone.txt", false, 0644, 4, {*platform::Sha256Of("gone")}});
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/share/gone.txt is listed in the signed manifest but missing"},
        RefusalCase{"FileTurnedIntoALink",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        // bin/run is left out of the files and a symlink of that name is added
                        // instead, while the signed list claims a regular 0755 file.
                        parts.files = {kFiles[1], kFiles[2]};
                        parts.extra = [](pack::ArchiveWriter& writer) {
                            writer.AddSpecial("payload/bin/run", pack::SpecialEntry::Symlink, "/bin/sh");
                        };
                        parts.signedList = [](std::vector<platform::SignedEntry>& listed) {
                            listed.push_back({"bin/run", false, 0755, 4, {*platform::Sha256Of("run\n")}});
                        };
                        return test.Write(parts);
                    },
                    // Refused for holding a link at all, before any signature is looked at.
                    platform::ERROR_INSTALL_PACKAGE_INVALID, ""},
        RefusalCase{"ModeChanged",
                    [](SignatureRefusal& test) {
                        auto parts = test.Good();
                        parts.signedList = [](std::vector<platform::SignedEntry>& listed) {
                            // bin/run is written with 0755; signing 0644 makes its mode the only
                            // mismatch.
                            listed.front().mode = 0644;
                        };
                        return test.Write(parts);
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID,
                    "payload/bin/run was changed after the package was signed: its mode is 0755 where 0644 was signed"},
        RefusalCase{"ManifestEditedAfterSigning",
                    [](SignatureRefusal& test) {
                        const fs::path package = test.Write(test.Good());
                        // The digest of package.json is the first in the manifest; one of its
                        // digits changes, and the signature no longer fits.
                        std::string bytes = ReadFile(package.string());
                        // "\"PackageJson\": \"" is 16 characters long, so at + 16 is the first
                        // character of the digest value. Swapping '0' and '1' keeps it a hex
                        // digit, so the manifest still parses and only the signature check fails.
                        const std::size_t at = bytes.find("\"PackageJson\": \"");
                        EXPECT_NE(at, std::string::npos);
                        char& digit = bytes[at + 16];
                        digit = digit == '0' ? '1' : '0';
                        std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
                        return package;
                    },
                    platform::ERROR_INSTALL_PACKAGE_INVALID, "the package's signature does not fit its manifest"},
        RefusalCase{"SignerNotTrusted",
                    [](SignatureRefusal& test) {
                        // The leaf is issued under a root the machine does not trust, so the chain
                        // cannot reach a trusted root.
                        return test.SignedBy(
                            "Stranger", Options([](LeafOptions& o) { o.issuer = LeafOptions::Issuer::UntrustedRoot; }));
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the package's publisher is not trusted" + SignerText("Stranger")},
        RefusalCase{"SignerExpired",
                    [](SignatureRefusal& test) {
                        return test.SignedBy(
                            "Expired Publisher", Options([](LeafOptions& o) {
                                // Both offsets are negative and the window closes an hour after it
                                // opens, so the certificate is no longer valid by the time of the
                                // installation.
                                o.validFrom = std::chrono::seconds(-7200);
                                o.validUntil = std::chrono::seconds(-3600);
                            }));
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's certificate has expired or is not yet valid" + SignerText("Expired Publisher")},
        RefusalCase{"SignerWithoutCodeSigning",
                    [](SignatureRefusal& test) {
                        return test.SignedBy(
                            "Web Server", Options([](LeafOptions& o) { o.usage = LeafOptions::Usage::ServerAuth; }));
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's certificate is not for code signing" + SignerText("Web Server")},
        RefusalCase{"SignerRevokedInTheCache",
                    [](SignatureRefusal& test) {
                        const fs::path package = test.SignedBy("Revoked Publisher", TestPublisher::CodeSigning());
                        // The serial holds only if SignedBy issues exactly one certificate after
                        // the fixture's; another certificate issued first would shift it.
                        const std::uint64_t serial = 3 + 1;  // root 1, intermediate 2, the fixture's 3
                        const boost::filesystem::path crl =
                            test.pki.IssueCrl("revoked.crl", CrlIssuer::Intermediate, {serial});
                        // Put where the installer looks up the intermediate's CRL, so the
                        // revocation is found without going to the network.
                        Cache(crl, CachedCrlOf(test.sandbox, test.pki.Folder() / "intermediate.pem"));
                        return package;
                    },
                    platform::ERROR_INSTALL_PACKAGE_REJECTED,
                    "the publisher's certificate has been revoked" + SignerText("Revoked Publisher")}),
    [](const auto& test) { return test.param.name; });

// The fixture's publisher is issued by the PKI's intermediate, which its signature carries: the
// chain goes through it to the root the machine trusts.
TEST_F(PackageSignature, PackageSignedThroughAnIntermediateInstalls) {
    // BuildPackage signs with the fixture's publisher, which the intermediate issued.
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);

    // The installed tree must be identical to kFiles written directly, modes included.
    WritePayload(Root() / "reference", kFiles);
    EXPECT_EQ(Snapshot(InstallDir()), Snapshot(Root() / "reference"));
    EXPECT_EQ(installer.LastErrorText(), "");
}

TEST_F(PackageSignature, GzippedSignedPackageIsCheckedToo) {
    // The good gzipped package installs; ConfigureProductAbsent then removes it, so the bad
    // package is installed onto nothing.
    const fs::path good = BuildPackage(kFiles, Product(), pack::Compression::Gzip);
    ASSERT_EQ(Install(good), platform::ERROR_SUCCESS);
    ASSERT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_SUCCESS);

    // The same archive, its big file's signed digest changed: found in bytes the decompressor owns.
    auto parts = Good();
    // Flips one bit of the first block digest of big.bin, the last entry listed.
    parts.signedList = [](std::vector<platform::SignedEntry>& listed) { listed.back().blocks.front()[0] ^= 1; };
    const fs::path bad = Write(parts);
    const fs::path gzipped = Root() / "bad.pkg.gz";
    // The bad package is compressed as a whole, so the installer must decompress it and still
    // check every block.
    ASSERT_EQ(std::system(("gzip -c '" + bad.string() + "' > '" + gzipped.string() + "'").c_str()), 0);

    EXPECT_EQ(Install(gzipped), platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_EQ(installer.LastErrorText(), "payload/share/big.bin was changed after the package was signed");
    // Nothing may remain of a product that was refused midway.
    EXPECT_FALSE(fs::exists(InstallDir()));
}

TEST_F(PackageSignature, UnsignedPackageAllowedBySetupConfInstallsWithAWarning) {
    // A comment line, a blank line, leading spaces and spaces around '=' all have to be accepted
    // by the settings parser.
    WriteText(SettingsPath(sandbox), "# Packages of our own build server are not signed.\n\n"
                                     "  AllowUnsignedPackages = true\n");
    // The mask includes warnings, so the recorder receives the unsigned-package warning.
    installer.SetExternalUI(&Recorder::Handle,
                            platform::INSTALLLOGMODE_PROGRESS | platform::INSTALLLOGMODE_INFO |
                                platform::INSTALLLOGMODE_WARNING,
                            &recorder);

    ASSERT_EQ(Install(Unsigned()), platform::ERROR_SUCCESS);

    EXPECT_EQ(recorder.Texts(platform::INSTALLMESSAGE_WARNING),
              std::vector<std::string>{"the package is not signed; it is installed because " +
                                       SettingsPath(sandbox).string() + " allows unsigned packages"});
    EXPECT_EQ(Snapshot(InstallDir()).size(), 5u);
}

// The installation takes over the package its check scanned, but only while the path still names
// that file, and judges it again under the machine's settings of the moment.
TEST_F(PackageSignature, InstallationAfterACheckJudgesWhatThePathNamesThen) {
    // The first package passes VerifyPackage. Then a second, also signed, with version 9.9.9 is
    // renamed over the same path; the installation must take the file that the path names at that
    // time.
    const fs::path checked = Write(Good());
    ASSERT_EQ(installer.VerifyPackage(checked.string()), platform::ERROR_SUCCESS);
    // Signed as well, with the same payload: only its package.json tells it apart.
    pack::ProductDescription later = Product();
    later.productVersion = "9.9.9";
    auto parts = Good();
    parts.packageJson = parts.signedPackageJson = pack::ManifestText(later);
    fs::rename(Write(parts), checked);

    ASSERT_EQ(Install(checked), platform::ERROR_SUCCESS);
    EXPECT_EQ(ReadRecord(RecordPath()).fields["ProductVersion"], "9.9.9");
    // Removing the installed folder and the record lets the second half start with no product
    // installed.
    fs::remove_all(InstallDir());
    fs::remove(RecordPath());

    const fs::path unsignedPackage = Unsigned();
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=true\n");
    // Checked while unsigned packages are allowed; the setting is then turned off, so the install
    // must judge the package again under the current settings and reject it.
    ASSERT_EQ(installer.VerifyPackage(unsignedPackage.string()), platform::ERROR_SUCCESS);
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=false\n");
    EXPECT_EQ(Install(unsignedPackage), platform::ERROR_INSTALL_PACKAGE_REJECTED);
    EXPECT_FALSE(fs::exists(InstallDir()));
}

TEST_F(PackageSignature, CheckedUnsignedPackageIsAnnouncedOnceAsItIsInstalled) {
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=true\n");
    installer.SetExternalUI(&Recorder::Handle, platform::INSTALLLOGMODE_WARNING, &recorder);
    const fs::path package = Unsigned();

    // A check alone gives no warning; the single warning comes only when the package is installed.
    ASSERT_EQ(installer.VerifyPackage(package.string()), platform::ERROR_SUCCESS);
    EXPECT_TRUE(recorder.Texts(platform::INSTALLMESSAGE_WARNING).empty());
    ASSERT_EQ(Install(package), platform::ERROR_SUCCESS);

    EXPECT_EQ(recorder.Texts(platform::INSTALLMESSAGE_WARNING).size(), 1u);
    EXPECT_EQ(Snapshot(InstallDir()).size(), 5u);
}

TEST_F(PackageSignature, SignedPackageIsCheckedEvenWhereUnsignedOnesAreAllowed) {
    WriteText(SettingsPath(sandbox), "AllowUnsignedPackages=true\n");
    auto parts = Good();
    // Unsigned packages are allowed, but a signed one is still checked: an extra unsigned file
    // makes it invalid.
    parts.extra = [](pack::ArchiveWriter& writer) { writer.AddFile("payload/bin/extra", "x"); };

    EXPECT_EQ(Install(Write(parts)), platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_FALSE(fs::exists(InstallDir()));
}

// The copy's buffers are few; a package of blocks larger than they hold together must still go
// through, with its digests checked.
TEST_F(PackageSignature, PackageOfTheLargestBlocksInstallsAndIsChecked) {
    // Two full blocks of the largest size and one byte more make three blocks, the last just one
    // byte long.
    const std::string bytes = Pattern(2 * platform::kMaxBlockSize + 1);
    auto parts = Good();
    parts.blockSize = platform::kMaxBlockSize;
    parts.files = {{"share/large.bin", bytes}};
    ASSERT_EQ(Install(Write(parts)), platform::ERROR_SUCCESS);
    EXPECT_EQ(ReadFile((InstallDir() / "share/large.bin").string()), bytes);

    auto changed = parts;
    // The second block's digest is changed, so the first block passes and is copied before the
    // mismatch is found.
    changed.signedList = [](std::vector<platform::SignedEntry>& listed) { listed.back().blocks[1][0] ^= 1; };
    EXPECT_EQ(Install(Write(changed)), platform::ERROR_INSTALL_PACKAGE_INVALID);
}

// The block size the BoundaryCase sizes and offsets are measured in.
constexpr std::size_t kBlock = platform::kDefaultBlockSize;

// The bytes a publisher signed, one of them other than those packed.
std::vector<platform::Sha256Digest> SignedWithAChange(std::string bytes, std::size_t at) {
    // An empty file's one digest is that of no bytes, not of one.
    if (bytes.empty()) {
        bytes = "x";
    } else {
        bytes[at] ^= 0x40;
    }
    // Digests are taken with the same block size Write uses by default, so only the changed block
    // differs.
    return platform::BlockDigestsOf(bytes, kBlock)->blocks;
}

// A file size near a block edge, and the single byte signed otherwise in the package that must be
// refused.
struct BoundaryCase {
    const char* name;
    std::size_t size;
    std::size_t changeAt;  // the byte signed otherwise in the package that must be refused
};

void PrintTo(const BoundaryCase& value, std::ostream* out) {
    *out << value.name;
}

class BlockBoundary : public PackageSignature, public ::testing::WithParamInterface<BoundaryCase> {};

// The first install proves the unchanged file installs. The product is then removed so the refused
// install starts with no product.
TEST_P(BlockBoundary, InstallsTheBytesSignedAndRefusesOneChanged) {
    const std::string bytes = Pattern(GetParam().size);
    auto parts = Good();
    parts.files = {{"share/file.bin", bytes}};
    ASSERT_EQ(Install(Write(parts)), platform::ERROR_SUCCESS);
    EXPECT_EQ(ReadFile((InstallDir() / "share/file.bin").string()), bytes);
    ASSERT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_SUCCESS);

    // Captures by reference; the hook runs inside Write, while bytes and the parameter are still
    // alive.
    parts.signedList = [&](std::vector<platform::SignedEntry>& listed) {
        listed.back().blocks = SignedWithAChange(bytes, GetParam().changeAt);
    };
    EXPECT_EQ(Install(Write(parts)), platform::ERROR_INSTALL_PACKAGE_INVALID);
    EXPECT_EQ(installer.LastErrorText(), "payload/share/file.bin was changed after the package was signed");
    EXPECT_FALSE(fs::exists(InstallDir()));
}

// For instance, ChangeInTheLastShortBlock is 2 * kBlock + 10 bytes long, so its third block holds
// 10 bytes, and the change lands on the sixth of them. OneByteMoreThanABlock changes the only byte
// of its second block.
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
    const char* name;
    // When set, the signed content has an 'x' inside the first hole while the packed file has zero
    // there.
    bool signedWithDataInTheHole;
    std::uint32_t code;
    std::string detail;
};

void PrintTo(const SparseCase& value, std::ostream* out) {
    *out << value.name;
}

class SparseFile : public PackageSignature, public ::testing::WithParamInterface<SparseCase> {
protected:
    // Three blocks and 1000 bytes, so the file ends in a short block.
    static constexpr std::size_t kSize = 3 * kBlock + 1000;
    // Data at the start and in the third block; a hole from the first block into the third, and
    // another to the end.
    static constexpr std::pair<std::size_t, std::size_t> kData[] = {{0, 1000}, {2 * kBlock + 500, 1000}};

    // Zeros with the pattern's bytes copied in at the data ranges, at the same offsets: the bytes
    // that reading the sparse file gives back.
    static std::string Content() {
        const std::string pattern = Pattern(kSize);
        std::string bytes(kSize, '\0');
        for (const auto& [at, size] : kData) bytes.replace(at, size, pattern, at, size);
        return bytes;
    }

    // The package GNU tar makes of a folder holding package.json, the payload, the manifest
    // signed for signedContent and its signature.
    fs::path Pack(const std::string& signedContent) {
        // Everything is staged in a folder and packed by tar, not by ArchiveWriter, so the holes
        // come from GNU tar's sparse format.
        const fs::path staging = Root() / "staging";
        const std::string packageJson = pack::ManifestText(Product());
        WriteText(staging / "package.json", packageJson);
        WriteSparse(staging / "payload/share/sparse.bin");
        // Set explicitly so the folder modes on disk do not depend on the umask and match the 0755
        // that is signed for share.
        fs::permissions(staging / "payload", static_cast<fs::perms>(0755));
        fs::permissions(staging / "payload/share", static_cast<fs::perms>(0755));
        // Fields in order: the block size, the digest of package.json, and the entries, with paths
        // relative to payload, each given a folder flag, a mode, a size and block digests.
        const platform::SignedManifest manifest{
            kBlock,
            *platform::Sha256Of(packageJson),
            {{"share", true, 0755, 0, {}},
             {"share/sparse.bin", false, 0644, kSize, platform::BlockDigestsOf(signedContent, kBlock)->blocks}}};
        const std::string text = platform::SignedManifestText(manifest);
        WriteText(staging / "manifest.json", text);
        // The signature is made over exactly the manifest text written beside it.
        WriteText(staging / "signature.p7s", publisher.Signer().Sign(text));
        const fs::path package = Root() / "sparse.pkg";
        // --sparse has tar record the holes instead of storing their zeros.
        const std::string command = "tar --sparse --format=gnu -cf '" + package.string() + "' -C '" + staging.string() +
                                    "' package.json payload manifest.json signature.p7s";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return package;
    }

private:
    // ftruncate sets the full size, then pwrite fills only the data ranges, so the rest stays
    // unwritten and can be left as holes by the filesystem. The final chmod sets 0644 whatever the
    // umask did to open's mode.
    static void WriteSparse(const fs::path& path) {
        fs::create_directories(path.parent_path());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string content = Content();
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
        for (const auto& [at, size] : kData) {
            EXPECT_EQ(pwrite(fd, content.data() + at, size, static_cast<off_t>(at)), static_cast<ssize_t>(size));
        }
        close(fd);
        fs::permissions(path, static_cast<fs::perms>(0644));
    }
};

TEST_P(SparseFile, IsCheckedWithItsHolesAsZeros) {
    std::string signedContent = Content();
    // kBlock + 7 lies in the first hole, which runs from byte 1000 to byte 2 * kBlock + 500.
    if (GetParam().signedWithDataInTheHole) signedContent[kBlock + 7] = 'x';
    const fs::path package = Pack(signedContent);
    // Packed as holes, not as the zeros of a file three times the size.
    ASSERT_LT(fs::file_size(package), kBlock);

    EXPECT_EQ(Install(package), GetParam().code);

    // The successful case must leave no error text; the refused one must name the file.
    EXPECT_EQ(installer.LastErrorText(), GetParam().detail);
    if (GetParam().code == platform::ERROR_SUCCESS) {
        EXPECT_EQ(ReadFile((InstallDir() / "share/sparse.bin").string()), Content());
    } else {
        EXPECT_FALSE(fs::exists(InstallDir()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holes, SparseFile,
    ::testing::Values(SparseCase{"SignedAsPacked", false, platform::ERROR_SUCCESS, ""},
                      SparseCase{"SignedWithDataInTheHole", true, platform::ERROR_INSTALL_PACKAGE_INVALID,
                                 "payload/share/sparse.bin was changed after the package was signed"}),
    [](const auto& test) { return test.param.name; });

struct SettingsCase {
    const char* name;
    const char* text;  // nullptr: a folder stands where the file should be
    std::string detail;  // after the file's path
};

void PrintTo(const SettingsCase& value, std::ostream* out) {
    *out << value.name;
}

class BadSettings : public PackageSignature, public ::testing::WithParamInterface<SettingsCase> {};

// A setting that cannot be read is never taken for its default: nothing is installed, signed or not.
TEST_P(BadSettings, FailTheInstallationNamingTheFileAndTheLine) {
    const fs::path settings = SettingsPath(sandbox);
    if (GetParam().text == nullptr) {
        // A folder at the settings path makes the file exist but unreadable as one.
        fs::create_directories(settings);
    } else {
        WriteText(settings, GetParam().text);
    }

    // The package is signed and good; the bad settings alone must stop it.
    EXPECT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_BAD_CONFIGURATION);

    EXPECT_EQ(installer.LastErrorText(), settings.string() + " " + GetParam().detail);
    EXPECT_FALSE(fs::exists(InstallDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettings,
    ::testing::Values(
        SettingsCase{"UnknownName", "# unsigned packages\nAllowUnsigned=true\n", "line 2: unknown setting \"AllowUnsigned\""},
        SettingsCase{"NotTrueOrFalse", "AllowUnsignedPackages=yes\n",
                     "line 1: AllowUnsignedPackages must be true or false, not \"yes\""},
        SettingsCase{"NoEquals", "\n\nAllowUnsignedPackages\n",
                     "line 3: \"AllowUnsignedPackages\" is not of the form Name=value"},
        SettingsCase{"SetTwice", "AllowUnsignedPackages=false\r\nAllowUnsignedPackages=true\r\n",
                     "line 2: AllowUnsignedPackages is set twice"},
        SettingsCase{"Unreadable", nullptr, "cannot be read: it is not a regular file"}),
    [](const auto& test) { return test.param.name; });

// The publisher file replaces the machine's trust store for packages: a publisher the machine
// trusts but the file does not list is refused, and one the file lists is taken.
TEST_F(PackageSignature, PublishersFileRestrictsTrustToItsCertificates) {
    // Signed by a leaf under the root the machine does not trust; the publishers file lists just
    // that root.
    const fs::path listed = SignedBy("Listed Publisher", Options([](LeafOptions& o) {
                                         o.issuer = LeafOptions::Issuer::UntrustedRoot;
                                     }));
    fs::create_directories(PublishersPath(sandbox).parent_path());
    fs::copy_file(fs::path(pki.Folder().string()) / "untrusted-root.pem", PublishersPath(sandbox));

    // The fixture's publisher chains to the machine's trusted root, yet it is refused because the
    // publishers file does not list its root.
    EXPECT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_INSTALL_PACKAGE_REJECTED);
    EXPECT_EQ(installer.LastErrorText(), "the package's publisher is not trusted" + SignerText("Quarn Test Publisher"));
    EXPECT_FALSE(fs::exists(InstallDir()));

    EXPECT_EQ(Install(listed), platform::ERROR_SUCCESS);
    EXPECT_EQ(installer.LastErrorText(), "");
}

}  // namespace
