// The Windows Installer service over msi.dll, run under Wine with the packages that
// make_test_packages.sh makes into the folder QUARN_TEST_PACKAGES names.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/package_signature_texts.h"
#include "platform/windows/windows_package_installer.h"
#include "platform/windows/windows_product_listing.h"

#include <windows.h>

namespace {

namespace fs = std::filesystem;
using platform::HandlerState;
using platform::InstallRequest;
using platform::PublisherVerdict;
using platform::SignatureState;
using platform::WindowsPackageInstaller;

// The installer's codes, as the seam names them: the system's macros of the same names hide them.
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kNoMoreItems = 259;
constexpr std::uint32_t kInstallFailure = 1603;
constexpr std::uint32_t kUnknownProduct = 1605;
constexpr std::uint32_t kBadConfiguration = 1610;
constexpr std::uint32_t kFunctionFailed = 1627;
constexpr std::uint32_t kPackageOpenFailed = 1619;
constexpr std::uint32_t kTransformFailure = 1624;
constexpr std::uint32_t kPackageRejected = 1625;

// The whole file as bytes, or empty when it cannot be opened; compared with the certificates the
// judge was handed.
std::vector<unsigned char> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the installer told, one line per call; progress is answered false from the stopAt-th
// progress call on (counting from 1; 0: never).
class RecordingObserver : public platform::InstallObserver {
public:
    // Each progress-style callback records one line and answers through Progress; e.g. a forward
    // scripted phase of 0 ticks records "phase 0 script".
    bool PhaseBegins(std::int32_t total, bool backward, bool scripted) override {
        return Progress("phase " + std::to_string(total) + (backward ? " back" : "") +
                        (scripted ? " script" : ""));
    }
    bool ActionStep(std::int32_t step) override { return Progress("step " + std::to_string(step)); }
    bool Advanced(std::int32_t ticks) override {
        return Progress("advance " + std::to_string(ticks));
    }
    bool KeepGoing() override { return Progress("go on?"); }
    // An ended program is recorded straight into calls and never answers, yet its line still
    // counts toward stopAt because Progress counts calls.
    void ProgramEnded(const platform::EndedProgram& ended) override {
        calls.push_back("ended " + ended.program);
    }
    // Warnings and products go to their own lists and never count toward stopAt.
    void Warning(const std::string& text) override { warnings.push_back(text); }
    void ProductResolved(const platform::InstalledProduct& product) override {
        products.push_back(product);
    }

    std::vector<std::string> calls;
    std::vector<std::string> warnings;
    std::vector<platform::InstalledProduct> products;
    int stopAt = 0;

private:
    bool Progress(const std::string& call) {
        calls.push_back(call);
        // With stopAt 6 the first five calls answer true; the sixth finds calls.size() at 6, not
        // below 6, and answers false, as does every call after it.
        return stopAt == 0 || static_cast<int>(calls.size()) < stopAt;
    }
};

// Judges every signer alike and keeps what it was handed: the machine's chain engine is not what
// these tests are about.
class FixedJudge : public platform::PublisherJudge {
public:
    explicit FixedJudge(PublisherVerdict verdict) : m_verdict(verdict) {}
    // Judge is const in the interface, hence the mutable fields; each call overwrites what an
    // earlier call left in them.
    PublisherVerdict Judge(const platform::EncodedCertificate& signer,
                           const std::vector<platform::EncodedCertificate>& presented,
                           const std::function<bool()>&, std::string&) const override {
        judgedSigner = signer;
        judgedPresented = presented;
        return m_verdict;
    }
    mutable platform::EncodedCertificate judgedSigner;
    mutable std::vector<platform::EncodedCertificate> judgedPresented;

private:
    PublisherVerdict m_verdict;
};

// The build names the packages' folder as the host sees it; Wine shows the host's root as drive Z.
fs::path OnWindowsDrive(std::string folder) {
    // A host path such as /tmp/packages becomes Z:\tmp\packages; a path without a leading slash is
    // used as given.
    if (folder.starts_with("/")) {
        std::replace(folder.begin(), folder.end(), '/', '\\');
        folder = "Z:" + folder;
    }
    return folder;
}

// Every machine file and folder lives in the one folder given, so each test sees only its own
// setup.conf and publishers.pem.
class TestMachinePaths : public platform::MachinePaths {
public:
    explicit TestMachinePaths(fs::path folder) : m_folder(std::move(folder)) {}
    std::string LogFolder() const override { return m_folder.string(); }
    std::string ConfigurationFile() const override { return (m_folder / "setup.conf").string(); }
    std::string TrustedPublishersFile() const override {
        return (m_folder / "publishers.pem").string();
    }
    std::string InstallerStateFolder() const override { return m_folder.string(); }

private:
    fs::path m_folder;
};

// The packages and their codes (codes.env), a machine settings folder of the test's own, and an
// installer judging with a judge of the test's choice. Every product a test installs is removed
// at its end, so that the tests do not depend on each other's order.
class WindowsInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* packages = std::getenv("QUARN_TEST_PACKAGES");
        // An ASSERT in SetUp returns early and skips the test, leaving m_installer null; TearDown
        // checks for that case.
        ASSERT_NE(packages, nullptr) << "QUARN_TEST_PACKAGES names no folder of test packages";
        m_packages = OnWindowsDrive(packages);
        std::ifstream codes(m_packages / "codes.env");
        ASSERT_TRUE(codes) << "no codes.env in " << m_packages;
        // Each line is KEY=VALUE, split at the first '='. Lines without one are skipped, and a
        // later duplicate key overwrites an earlier one.
        for (std::string line; std::getline(codes, line);) {
            if (const auto equals = line.find('='); equals != std::string::npos)
                m_codes[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // Named by process and test so that no two runs or tests share a settings folder; it is
        // removed first in case one was left behind.
        m_settings = fs::temp_directory_path() /
                     ("quarn-msi-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_settings);
        fs::create_directories(m_settings);
        m_installer = std::make_unique<WindowsPackageInstaller>(
            std::make_shared<TestMachinePaths>(m_settings));
        // The installer shows no UI of its own beyond source resolution, so the tests run
        // unattended.
        m_installer->SetInternalUI(platform::INSTALLUILEVEL_NONE |
                                   platform::INSTALLUILEVEL_SOURCERESONLY);
        // Every test starts with a judge that trusts any signer; a test that needs another verdict
        // calls Judge again.
        Judge(PublisherVerdict::Trusted);
    }

    void TearDown() override {
        // Removes whichever of the three products is still installed, so a test that stopped
        // midway leaves nothing for the next one. A name missing from codes.env gives an empty
        // code and is skipped.
        for (const char* name : {"FIRST_CODE", "SECOND_CODE", "FAILING_CODE"}) {
            std::string location;
            if (m_installer && !Code(name).empty() &&
                m_installer->GetProductInfo(Code(name), "InstallLocation", location) == kSuccess) {
                platform::UnobservedInstall quiet;
                m_installer->ConfigureProductAbsent(Code(name), quiet);
            }
        }
        std::error_code ignored;
        fs::remove_all(m_settings, ignored);
    }

    void Judge(PublisherVerdict verdict) {
        m_judge = std::make_shared<FixedJudge>(verdict);
        m_installer->SetPublisherJudge(m_judge);
    }
    void AllowUnsigned(const std::string& text) {
        // Writes setup.conf in the test's settings folder, which TestMachinePaths names as the
        // configuration file.
        std::ofstream(m_settings / "setup.conf", std::ios::binary) << text;
    }
    std::string Code(const std::string& name) const {
        const auto found = m_codes.find(name);
        // An unknown name gives an empty code and, unlike operator[], adds nothing to the map.
        return found != m_codes.end() ? found->second : std::string();
    }
    InstallRequest Request(const std::string& package) const {
        // The package path, no transforms and one property.
        return InstallRequest{(m_packages / package).string(), {}, {{"KX_LAUNCH_QUARN", "0"}}};
    }
    bool Installed(const std::string& productCode) const {
        std::string location;
        return m_installer->GetProductInfo(productCode, "InstallLocation", location) == kSuccess;
    }
    std::vector<std::string> Related(const std::string& upgradeCode) const {
        std::vector<std::string> products;
        std::string product;
        // Enumerates from index 0 until any result other than success, then sorts, so the
        // comparison does not depend on the installer's order.
        for (std::uint32_t index = 0;
             m_installer->EnumRelatedProducts(upgradeCode, index, product) == kSuccess; ++index) {
            products.push_back(product);
        }
        std::sort(products.begin(), products.end());
        return products;
    }

    fs::path m_packages;
    fs::path m_settings;
    std::map<std::string, std::string> m_codes;
    std::unique_ptr<WindowsPackageInstaller> m_installer;
    std::shared_ptr<FixedJudge> m_judge;
};

// Installs first.msi and checks what each source reports about it: the judge, the observer,
// GetProductInfo, EnumRelatedProducts and the product listing. It then removes the product and
// checks that it is gone.
TEST_F(WindowsInstallerTest, InstallsTellsWhereAndRemovesAProduct) {
    RecordingObserver observer;
    ASSERT_EQ(m_installer->InstallProduct(Request("first.msi"), observer), kSuccess)
        << m_installer->LastErrorText();

    // The judge was handed the publisher and the CA the signature carries.
    EXPECT_EQ(m_judge->judgedSigner, FileBytes(m_packages / "pki" / "quarn-test-publisher.der"));
    EXPECT_EQ(m_judge->judgedPresented,
              std::vector<platform::EncodedCertificate>{FileBytes(m_packages / "pki" / "ca.der")});
    // The product comes from the information lines, once the installer has returned.
    ASSERT_EQ(observer.products.size(), 1u);
    const platform::InstalledProduct& product = observer.products.front();
    EXPECT_EQ(product.productCode, Code("FIRST_CODE"));
    EXPECT_EQ(product.upgradeCode, Code("UPGRADE_CODE"));
    EXPECT_EQ(product.name, "Quarn Installer Test");
    EXPECT_EQ(product.version, "1.0.0");
    EXPECT_EQ(product.overwrite, "0");
    // folder is optional, and it must be set for a product that was installed.
    ASSERT_TRUE(product.folder);
    EXPECT_TRUE(fs::is_regular_file(fs::path(*product.folder) / "payload.txt")) << *product.folder;
    EXPECT_NE(std::find_if(observer.calls.begin(), observer.calls.end(),
                           [](const std::string& call) { return call.starts_with("phase "); }),
              observer.calls.end());

    std::string location;
    EXPECT_EQ(m_installer->GetProductInfo(Code("FIRST_CODE"), "InstallLocation", location),
              kSuccess);
    EXPECT_EQ(location, *product.folder);
    std::string name;
    EXPECT_EQ(m_installer->GetProductInfo(Code("FIRST_CODE"), "ProductName", name), kSuccess);
    EXPECT_EQ(name, "Quarn Installer Test");
    EXPECT_EQ(Related(Code("UPGRADE_CODE")), std::vector<std::string>{Code("FIRST_CODE")});

    // The listing reads installed products on its own, and its entry must agree with what the
    // observer was told.
    const auto listed = platform::WindowsProductListing().Products();
    ASSERT_TRUE(listed);
    const auto entry = std::find_if(listed->begin(), listed->end(), [&](const auto& item) {
        return item.productCode == Code("FIRST_CODE");
    });
    ASSERT_NE(entry, listed->end());
    EXPECT_EQ(entry->upgradeCode, Code("UPGRADE_CODE"));
    EXPECT_EQ(entry->name, "Quarn Installer Test");
    EXPECT_EQ(entry->version, "1.0.0");
    EXPECT_EQ(entry->folder, *product.folder);
    EXPECT_FALSE(entry->damaged);

    RecordingObserver removal;
    // After removal the payload is gone, GetProductInfo no longer knows the product, and the
    // upgrade code relates to nothing.
    EXPECT_EQ(m_installer->ConfigureProductAbsent(Code("FIRST_CODE"), removal), kSuccess);
    EXPECT_FALSE(fs::exists(fs::path(*product.folder) / "payload.txt"));
    EXPECT_EQ(m_installer->GetProductInfo(Code("FIRST_CODE"), "InstallLocation", location),
              kUnknownProduct);
    EXPECT_TRUE(Related(Code("UPGRADE_CODE")).empty());
}

TEST_F(WindowsInstallerTest, ListsEveryProductOfAnUpgradeCode) {
    RecordingObserver observer;
    ASSERT_EQ(m_installer->InstallProduct(Request("first.msi"), observer), kSuccess);
    ASSERT_EQ(m_installer->InstallProduct(Request("second.msi"), observer), kSuccess);

    std::vector<std::string> both{Code("FIRST_CODE"), Code("SECOND_CODE")};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Related(Code("UPGRADE_CODE")), both);
    // The same products come back when the upgrade code is given in lower case.
    std::string lower = Code("UPGRADE_CODE");
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Related(lower), both);
    std::string product;
    // Index 2 is past the two products. An upgrade code with nothing installed ends already at
    // index 0.
    EXPECT_EQ(m_installer->EnumRelatedProducts(Code("UPGRADE_CODE"), 2, product), kNoMoreItems);
    EXPECT_EQ(m_installer->EnumRelatedProducts(Code("FAILING_UPGRADE_CODE"), 0, product),
              kNoMoreItems);
}

TEST_F(WindowsInstallerTest, FailedInstallationLeavesNothing) {
    RecordingObserver observer;
    const std::uint32_t result = m_installer->InstallProduct(Request("failing.msi"), observer);
    // Wine ends a failed deferred action with 1627 where Windows says 1603.
    EXPECT_TRUE(result == kFunctionFailed || result == kInstallFailure) << result;

    // Neither the product code nor its upgrade code finds anything after the failure.
    EXPECT_FALSE(Installed(Code("FAILING_CODE")));
    EXPECT_TRUE(Related(Code("FAILING_UPGRADE_CODE")).empty());
    // The product is told even of a failed installation, and its folder holds nothing.
    ASSERT_EQ(observer.products.size(), 1u);
    EXPECT_EQ(observer.products.front().productCode, Code("FAILING_CODE"));
    ASSERT_TRUE(observer.products.front().folder);
    EXPECT_FALSE(fs::exists(fs::path(*observer.products.front().folder) / "payload.txt"));
}

TEST_F(WindowsInstallerTest, UnsignedPackageGoesInOnlyWhereTheMachineAllowsIt) {
    RecordingObserver refused;
    // Without settings that allow it, an unsigned package is rejected by VerifyPackage and by
    // InstallProduct alike, with the same text.
    EXPECT_EQ(m_installer->VerifyPackage(Request("unsigned.msi").package, refused),
              kPackageRejected);
    EXPECT_EQ(m_installer->LastErrorText(), platform::kUnsignedPackageText);
    EXPECT_EQ(m_installer->InstallProduct(Request("unsigned.msi"), refused), kPackageRejected);
    EXPECT_EQ(m_installer->LastErrorText(), platform::kUnsignedPackageText);
    EXPECT_FALSE(Installed(Code("FIRST_CODE")));
    EXPECT_TRUE(refused.products.empty());

    // A comment line and CRLF line endings are accepted in setup.conf.
    AllowUnsigned("# packages of our own build\r\nAllowUnsignedPackages=true\r\n");
    RecordingObserver allowed;
    EXPECT_EQ(m_installer->InstallProduct(Request("unsigned.msi"), allowed), kSuccess)
        << m_installer->LastErrorText();
    // Once allowed, the package installs with exactly one warning, and that warning names the
    // settings file.
    EXPECT_EQ(allowed.warnings, std::vector<std::string>{platform::UnsignedPackageAllowedText(
                                    (m_settings / "setup.conf").string())});
    EXPECT_TRUE(Installed(Code("FIRST_CODE")));
}

TEST_F(WindowsInstallerTest, MachineSettingsThatCannotBeReadFailEveryPackage) {
    // A value the settings reader does not accept fails even a signed package with the
    // bad-configuration code, and the error text names the file.
    AllowUnsigned("AllowUnsignedPackages=perhaps\n");
    RecordingObserver observer;
    EXPECT_EQ(m_installer->InstallProduct(Request("first.msi"), observer), kBadConfiguration);
    EXPECT_NE(m_installer->LastErrorText().find("setup.conf"), std::string::npos)
        << m_installer->LastErrorText();
    EXPECT_FALSE(Installed(Code("FIRST_CODE")));
}

// The signer is judged before anything is written; the words are those of every platform.
TEST_F(WindowsInstallerTest, PublisherNotTrustedRefusesThePackage) {
    Judge(PublisherVerdict::Expired);
    RecordingObserver observer;
    // The judge's verdict decides alone here: the package is rejected and the text adds the
    // signer's subject.
    EXPECT_EQ(m_installer->InstallProduct(Request("expired.msi"), observer), kPackageRejected);
    EXPECT_EQ(m_installer->LastErrorText(),
              platform::PublisherVerdictText(PublisherVerdict::Expired) +
                  ": signed by CN=quarn-test-expired");
    EXPECT_EQ(m_judge->judgedSigner, FileBytes(m_packages / "pki" / "quarn-test-expired.der"));
    EXPECT_FALSE(Installed(Code("FIRST_CODE")));

    // With no judge at all, the signer is reported as untrusted.
    m_installer->SetPublisherJudge(nullptr);
    EXPECT_EQ(m_installer->VerifyPackage(Request("first.msi").package, observer), kPackageRejected);
    EXPECT_EQ(m_installer->LastErrorText(),
              platform::PublisherVerdictText(PublisherVerdict::Untrusted) +
                  ": signed by CN=quarn-test-publisher");
}

TEST_F(WindowsInstallerTest, InspectionResolvesTheProductAndWritesNothing) {
    RecordingObserver observer;
    platform::PackageIdentity identity;
    ASSERT_EQ(m_installer->InspectPackage(Request("first.msi"), observer, identity), kSuccess)
        << m_installer->LastErrorText();
    EXPECT_EQ(identity.productCode, Code("FIRST_CODE"));
    // Inspection reports where the product would go without creating that folder or installing
    // anything.
    EXPECT_TRUE(identity.installFolder.ends_with("\\QuarnInstallerTest1"))
        << identity.installFolder;
    ASSERT_EQ(observer.products.size(), 1u);
    EXPECT_EQ(observer.products.front().upgradeCode, Code("UPGRADE_CODE"));
    EXPECT_FALSE(Installed(Code("FIRST_CODE")));
    EXPECT_FALSE(fs::exists(identity.installFolder));

    // The request's properties win over the package's.
    InstallRequest elsewhere = Request("first.msi");
    elsewhere.properties["INSTALLDIR"] = "C:\\Quarn Elsewhere\\";
    ASSERT_EQ(m_installer->InspectPackage(elsewhere, observer, identity), kSuccess);
    // The property's trailing backslash is gone from the identity's folder.
    EXPECT_EQ(identity.installFolder, "C:\\Quarn Elsewhere");

    InstallRequest missingTransform = Request("first.msi");
    missingTransform.transforms = {(m_packages / "none.mst").string()};
    // A transform that does not exist makes inspection fail with the transform code, and nothing
    // gets installed.
    EXPECT_EQ(m_installer->InspectPackage(missingTransform, observer, identity), kTransformFailure);
    EXPECT_FALSE(Installed(Code("FIRST_CODE")));
}

TEST_F(WindowsInstallerTest, AnswersForWhatIsNotThere) {
    RecordingObserver observer;
    // A package path with no file behind it fails when the package is opened.
    EXPECT_EQ(m_installer->InstallProduct(Request("missing.msi"), observer), kPackageOpenFailed);
    std::string value;
    EXPECT_EQ(m_installer->GetProductInfo("not a product code", "InstallLocation", value),
              kUnknownProduct);
    EXPECT_EQ(m_installer->GetProductInfo("{00000000-0000-0000-0000-000000000001}",
                                          "InstallLocation", value),
              kUnknownProduct);
    EXPECT_EQ(m_installer->EnumRelatedProducts("not an upgrade code", 0, value), kNoMoreItems);
    platform::UnobservedInstall quiet;
    EXPECT_EQ(m_installer->ConfigureProductAbsent("not a product code", quiet), kUnknownProduct);
    EXPECT_EQ(m_installer->ConfigureProductAbsent("{00000000-0000-0000-0000-000000000001}", quiet),
              kUnknownProduct);
    // A known installer code has message text, and an arbitrary large code has none.
    EXPECT_TRUE(m_installer->MessageText(kInstallFailure).has_value());
    EXPECT_FALSE(m_installer->MessageText(0x2FFFFFFFu).has_value());
}

// Recorded message sequences of a Windows installation, fed to the handler itself: Wine follows
// another progress pattern (one reset, then reports) and installs on whatever the handler answers.
const std::vector<std::pair<std::uint32_t, const char*>> kWindowsInstall = {
    {platform::INSTALLMESSAGE_PROGRESS, "1: 0 2: 0 3: 0 4: 1"},
    {platform::INSTALLMESSAGE_INFO, "Action start 10:00:00: InstallInitialize."},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 0 2: 12000 3: 0 4: 0"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 1 2: 24000 3: 0"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 2 2: 4000"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 1 2: 10000 3: 1"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 2 2: 10000"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 3 2: 500"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 2 2: 4000"},
    {platform::INSTALLMESSAGE_PROGRESS, "1: 0 2: 12000 3: 1 4: 0"},  // rollback, counted down
    {platform::INSTALLMESSAGE_INFO, "Property(S): SOURCELIST = C:\\Program Files\\Quarn\\"},
};

// Passes each recorded message to the handler in order and collects one answer per message.
std::vector<int> Feed(HandlerState& state) {
    std::vector<int> answers;
    for (const auto& [type, text] : kWindowsInstall)
        answers.push_back(platform::ExternalUiHandler(&state, type, text));
    return answers;
}

TEST(WindowsInstallerHandler, FollowsAWindowsInstallation) {
    RecordingObserver observer;
    HandlerState state(observer);
    EXPECT_EQ(Feed(state), std::vector<int>(kWindowsInstall.size(), IDOK));
    // The mapping this trace shows: type 0 starts a phase, with its total from field 2, going back
    // when field 3 is 1 and scripted when field 4 is 1. Type 1 asks to go on when field 3 is 0 and
    // is an action step when it is 1. Type 2 advances, type 3 asks to go on, and information lines
    // call nothing.
    EXPECT_EQ(observer.calls,
              (std::vector<std::string>{"phase 0 script", "phase 12000", "go on?", "advance 4000",
                                        "step 10000", "advance 10000", "go on?", "advance 4000",
                                        "phase 12000 back"}));
    // The expected folder is the SOURCELIST value of the last information line, with its trailing
    // backslash kept.
    EXPECT_EQ(state.messages.Product().folder, "C:\\Program Files\\Quarn\\");
}

// The observer asks to stop at the sixth progress call: that message and every later progress
// message is answered IDCANCEL, the later ones without asking the observer again; information
// still counts.
TEST(WindowsInstallerHandler, CancelMidScriptStopsForGood) {
    RecordingObserver observer;
    observer.stopAt = 6;
    HandlerState state(observer);
    const std::vector<int> answers = Feed(state);
    // The first six messages hold five observer calls and one information line. The seventh,
    // "advance 10000", is the sixth call and gets false, hence IDCANCEL. The three progress
    // messages after it are cancelled without calls, and the last information line is still
    // answered IDOK.
    EXPECT_EQ(answers, (std::vector<int>{IDOK, IDOK, IDOK, IDOK, IDOK, IDOK, IDCANCEL, IDCANCEL,
                                         IDCANCEL, IDCANCEL, IDOK}));
    EXPECT_EQ(observer.calls.size(), 6u);
    EXPECT_EQ(observer.calls.back(), "advance 10000");
    // The product folder is still taken from the information line that comes after the cancel.
    EXPECT_TRUE(state.messages.Product().folder);
}

struct TrustCase {
    std::uint32_t result;
    std::uint32_t lastError;
    SignatureState state;
    friend std::ostream& operator<<(std::ostream& out, const TrustCase& row) {
        // Rows are named by result and last error in hex, matching how such codes are usually
        // written.
        return out << std::hex << row.result << "/" << row.lastError;
    }
};

class TrustResults : public ::testing::TestWithParam<TrustCase> {};

// WinVerifyTrust under Wine checks neither an MSI's digest nor the root; these are the results
// Windows gives.
TEST_P(TrustResults, TellWhatTheSignatureIs) {
    // SignatureStateOf takes the verification result as a signed 32-bit value, hence the cast of
    // the row's unsigned value.
    EXPECT_EQ(platform::SignatureStateOf(static_cast<std::int32_t>(GetParam().result),
                                         GetParam().lastError),
              GetParam().state);
}

// Results about the chain, such as untrusted root, no chain, expiry and wrong usage, count as
// intact signatures, because the publisher judge decides those later.
INSTANTIATE_TEST_SUITE_P(
    Windows, TrustResults,
    ::testing::Values(
        TrustCase{0, 0, SignatureState::Intact},
        // TRUST_E_NOSIGNATURE with the last error telling no signature from an unreadable one
        TrustCase{0x800B0100, 0x800B0100, SignatureState::Unsigned},
        TrustCase{0x800B0100, 0x800B0003, SignatureState::Unsigned},
        TrustCase{0x800B0100, 0x80096010, SignatureState::Damaged},
        TrustCase{0x800B0003, 0, SignatureState::Unsigned},    // a file of no known form
        TrustCase{0x80096010, 0, SignatureState::Damaged},     // TRUST_E_BAD_DIGEST
        TrustCase{0x80096011, 0, SignatureState::Damaged},     // TRUST_E_NO_SIGNER_CERT
        TrustCase{0x800B0109, 0, SignatureState::Intact},      // untrusted root: the judge's
        TrustCase{0x800B010A, 0, SignatureState::Intact},      // no chain: the judge's
        TrustCase{0x800B0101, 0, SignatureState::Intact},      // expired: the judge's
        TrustCase{0x800B0110, 0, SignatureState::Intact},      // wrong usage: the judge's
        TrustCase{0x800B0111, 0, SignatureState::Distrusted},  // TRUST_E_EXPLICIT_DISTRUST
        TrustCase{0x800B010C, 0, SignatureState::Revoked},     // CERT_E_REVOKED
        TrustCase{0x80092010, 0, SignatureState::Revoked},     // CRYPT_E_REVOKED
        TrustCase{0x80092026, 0, SignatureState::Damaged}));   // refused by the system

struct VerdictCase {
    PublisherVerdict verdict;
    std::uint32_t code;
    std::string detail;
    friend std::ostream& operator<<(std::ostream& out, const VerdictCase& row) {
        return out << static_cast<int>(row.verdict);
    }
};

class PublisherVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(PublisherVerdicts, RefuseInTheWordsOfEveryPlatform) {
    std::string detail;
    // The signer's name is appended to each refusal text. For an unusable publishers file, the
    // problem text passed in is the whole detail, and Trusted gives success with no detail.
    EXPECT_EQ(platform::PublisherVerdictCode(GetParam().verdict, "CN=Quarn",
                                             "C:\\publishers.pem holds no certificate", detail),
              GetParam().code);
    EXPECT_EQ(detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, PublisherVerdicts,
    ::testing::Values(
        VerdictCase{PublisherVerdict::Trusted, kSuccess, ""},
        VerdictCase{PublisherVerdict::Untrusted, kPackageRejected,
                    "the package's publisher is not trusted: signed by CN=Quarn"},
        VerdictCase{PublisherVerdict::Expired, kPackageRejected,
                    "the publisher's certificate has expired or is not yet valid: signed by "
                    "CN=Quarn"},
        VerdictCase{PublisherVerdict::NotForCodeSigning, kPackageRejected,
                    "the publisher's certificate is not for code signing: signed by CN=Quarn"},
        VerdictCase{PublisherVerdict::Revoked, kPackageRejected,
                    "the publisher's certificate has been revoked: signed by CN=Quarn"},
        VerdictCase{PublisherVerdict::RevocationFailed, kPackageRejected,
                    "the revocation of the publisher's certificate cannot be checked: signed by "
                    "CN=Quarn"},
        VerdictCase{PublisherVerdict::WeakCryptography, kPackageRejected,
                    platform::PublisherVerdictText(PublisherVerdict::WeakCryptography) +
                        ": signed by CN=Quarn"},
        VerdictCase{PublisherVerdict::PublishersFileUnusable, kPackageRejected,
                    "C:\\publishers.pem holds no certificate"}));

}  // namespace
