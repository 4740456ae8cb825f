/*
 * Installs packages built from payload lists and checks the copied tree, the product the observer
 * is told, the product record, reinstalls and a cancelled reinstall, the pack tool's command line,
 * and the installer's failure texts. Each test builds packages through the fixture and installs
 * them into the sandbox. It then compares Snapshot trees against a reference written from the same
 * payload list, or against a literal Tree. Progress is checked as a byte count: the first phase's
 * total and the sum of the advances must both equal the payload's content bytes.
 */
#include <cstdlib>
#include <fstream>
#include <ostream>

#include <gmock/gmock.h>

#include "packages/package_fixture.h"

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

namespace {

// Made on first use: each case runs in a process of its own, and only those that build this
// package should pay for its large file.
const std::vector<PayloadFile>& HostFiles() {
    // The 17 extra bytes keep the large file's size off any multiple of 1024. The explicit length
    // 8 keeps the embedded NUL bytes in binary.bin.
    static const std::vector<PayloadFile> files = {
        {"bin/quarn-host", "#!/bin/sh\necho host\n", 0755},       {"bin/helper", "helper", 0744},
        {"lib/libquarn.so", Pattern(3 * 1024 * 1024 + 17)},  // several read blocks
        {"share/doc/read me \xC3\xBC.txt", "caf\xC3\xA9\n"},      {"share/empty.dat", ""},
        {"share/binary.bin", std::string("\0\x01\xFF\0tail", 8)}, {"var/cache/", ""},
    };
    return files;
}

std::uint64_t PayloadBytes(const std::vector<PayloadFile>& files) {
    std::uint64_t bytes = 0;
    // Folder entries have empty content and add nothing, so this is the byte count the progress
    // total is expected to match.
    for (const PayloadFile& file : files) bytes += file.content.size();
    return bytes;
}

// Each TEST_P here runs once per compression listed in the instantiation below.
class PackageInstall : public PackageTest,
                       public ::testing::WithParamInterface<pack::Compression> {};

// The setup's own call: a transform from its working folder, then properties of its own; the
// product told is what the properties say once the transform and the request have had their way.
TEST_P(PackageInstall, ResolvesPropertiesAndCopiesThePayload) {
    pack::ProductDescription product = Product();
    // Expected overwrite, traced: the request's "1 \"2\" [MSG]" beats the package's "0". MSG
    // expands to "[GREETING], [NOBODY]!", the transform turns GREETING into "Hello", and the
    // unknown NOBODY becomes empty. The result is "1 \"2\" Hello, !". INSTALLDIR likewise comes
    // from the transform, not "/nowhere/default".
    product.properties = {{"INSTALLDIR", "/nowhere/default"},
                          {"SOURCELIST", "[INSTALLDIR]"},
                          {"KxInstallOverwrite", "0"},
                          {"MSG", "[GREETING], [NOBODY]!"},
                          {"GREETING", "Hi"}};
    const fs::path package = BuildPackage(HostFiles(), product, GetParam());
    // The transform sits in a folder whose name holds a space, so paths must survive being passed
    // along unquoted.
    const fs::path transform = Root() / "tmp" / "0123-4567 89ab-cdef" / "mst";
    fs::create_directories(transform.parent_path());
    ASSERT_EQ(pack::WriteTransform({{"INSTALLDIR", InstallDir().string()}, {"GREETING", "Hello"}},
                                   transform),
              "");

    ASSERT_EQ(Install(package, {transform.string()},
                      {{"KX_LAUNCH_QUARN", "0"}, {"KxInstallOverwrite", "1 \"2\" [MSG]"}}),
              platform::ERROR_SUCCESS);

    // The reference is written by the same function, so the modes and contents it should match
    // come out alike through Snapshot.
    WritePayload(Root() / "reference", HostFiles());
    EXPECT_EQ(Snapshot(InstallDir()), Snapshot(Root() / "reference"));

    const std::string folder = InstallDir().string();
    ASSERT_EQ(recorder.products.size(), 1u);
    const platform::InstalledProduct& told = recorder.products.front();
    EXPECT_EQ(told.productCode, kProductCode);
    EXPECT_EQ(told.upgradeCode, kUpgradeCode);
    EXPECT_EQ(told.name, "Quarn Host");
    EXPECT_EQ(told.version, "1.0.0");
    EXPECT_EQ(told.folder, folder);
    EXPECT_EQ(told.overwrite, "1 \"2\" Hello, !");
    // The product is the last thing told: by then nothing of the installation is left to change.
    EXPECT_EQ(recorder.calls.back().kind, Told::Product);
    // ResetTotal also fails the test unless the first progress call is a plain forward phase.
    EXPECT_EQ(recorder.ResetTotal(), PayloadBytes(HostFiles()));
    EXPECT_EQ(recorder.ReportedTicks(), PayloadBytes(HostFiles()));
}

// A folder or flag the package leaves out or empty is told as none, so the setup neither takes an
// empty folder nor logs a flag nobody set.
TEST_F(PackageInstall, ProductToldWithoutWhatThePackageLeavesEmpty) {
    pack::ProductDescription product = Product();
    // Product() sets no SOURCELIST, and here the told folder is expected to be absent. The tests
    // that set SOURCELIST to [INSTALLDIR] expect InstallDir().
    product.properties["KxInstallOverwrite"] = "";
    ASSERT_EQ(Install(BuildPackage({{"a.txt", "a"}}, product)), platform::ERROR_SUCCESS);

    ASSERT_EQ(recorder.products.size(), 1u);
    EXPECT_EQ(recorder.products.front().productCode, kProductCode);
    EXPECT_EQ(recorder.products.front().folder, std::nullopt);
    EXPECT_EQ(recorder.products.front().overwrite, std::nullopt);
}

// Each parameterised test runs twice, with an uncompressed package and with a gzip one.
INSTANTIATE_TEST_SUITE_P(Compression, PackageInstall,
                         ::testing::Values(pack::Compression::None, pack::Compression::Gzip));

using PackageRecord = PackageTest;

TEST_F(PackageRecord, ListsExactlyWhatTheInstallationMade) {
    // Because opt exists beforehand, the folders recorded start at InstallDir(). Compare the
    // reinstall test, where opt is listed.
    fs::create_directories(Root() / "opt");  // there before, so not the product's
    ASSERT_EQ(Install(BuildPackage(HostFiles())), platform::ERROR_SUCCESS);

    const RecordView record = ReadRecord(RecordPath());
    EXPECT_EQ(record.fields.at("ProductCode"), kProductCode);
    EXPECT_EQ(record.fields.at("UpgradeCode"), kUpgradeCode);
    EXPECT_EQ(record.fields.at("ProductName"), "Quarn Host");
    EXPECT_EQ(record.fields.at("ProductVersion"), "1.0.0");
    EXPECT_EQ(record.fields.at("InstallFolder"), InstallDir().string());
    EXPECT_THAT(record.files, UnorderedElementsAreArray(InstalledPaths(HostFiles())));
    std::vector<std::string> folders;
    // Checked in order, not as a set: parents come before children, and share/doc and the empty
    // var/cache are both listed.
    for (const char* folder : {"", "/bin", "/lib", "/share", "/share/doc", "/var", "/var/cache"}) {
        folders.push_back(InstallDir().string() + folder);
    }
    EXPECT_EQ(record.folders, folders);
}

TEST_F(PackageRecord, LowerCaseCodesAreKeptInUpperCase) {
    ASSERT_EQ(
        Install(BuildPackage({{"a.txt", "a"}}, Product("{6f1c2e4a-1b7d-4c2a-9e51-0a3b5c7d9e11}"))),
        platform::ERROR_SUCCESS);
    // RecordPath() uses the upper-case code, so the record's file name is upper case too. The
    // removal below, given the lower-case code, still finds the product.
    EXPECT_EQ(ReadRecord(RecordPath()).fields.at("ProductCode"), kProductCode);
    EXPECT_EQ(installer.ConfigureProductAbsent("{6f1c2e4a-1b7d-4c2a-9e51-0a3b5c7d9e11}", recorder),
              platform::ERROR_SUCCESS);
}

// A second install of a product code replaces the first: the new version's files, none of the old
// one's that it lacks, and whatever the user put there untouched.
TEST_F(PackageInstall, ReinstallReplacesTheEarlierVersion) {
    const std::vector<PayloadFile> first = {
        {"a.txt", "version 1"}, {"old/only.txt", "old"}, {"bin/run", "1", 0755}};
    const std::vector<PayloadFile> second = {
        {"a.txt", "version 2"}, {"new.txt", "new"}, {"bin/run", "2", 0755}};
    ASSERT_EQ(Install(BuildPackage(first)), platform::ERROR_SUCCESS);
    // This file is written between the installs and belongs to no payload, so the reinstall must
    // leave it alone.
    std::ofstream(InstallDir() / "bin" / "user.cfg") << "mine";

    pack::ProductDescription product = Product();
    product.productVersion = "2.0.0";
    ASSERT_EQ(Install(BuildPackage(second, product)), platform::ERROR_SUCCESS);

    // Neither old/only.txt nor its folder is listed, so the reinstall removed both. bin stays
    // because the new version uses it.
    EXPECT_EQ(Snapshot(InstallDir()), (Tree{{"a.txt", "644 version 2"},
                                            {"new.txt", "644 new"},
                                            {"bin", "dir"},
                                            {"bin/run", "755 2"},
                                            {"bin/user.cfg", "644 mine"}}));
    const RecordView record = ReadRecord(RecordPath());
    EXPECT_EQ(record.fields.at("ProductVersion"), "2.0.0");
    EXPECT_THAT(record.files, UnorderedElementsAreArray(InstalledPaths(second)));
    EXPECT_EQ(record.folders,
              (std::vector<std::string>{Root() / "opt", InstallDir(), InstallDir() / "bin"}));
    std::string code;
    // Asking for a related product at index 1 finds none, so one upgrade code still has a single
    // product.
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 1, code), platform::ERROR_NO_MORE_ITEMS);
}

TEST_F(PackageInstall, ACancelledReinstallLeavesTheEarlierVersionWhole) {
    ASSERT_EQ(Install(BuildPackage({{"a.txt", "version 1"}, {"old.txt", "old"}})),
              platform::ERROR_SUCCESS);
    const Tree installed = Snapshot(InstallDir());
    const std::string record = ReadFile(RecordPath().string());

    // Clearing makes cancelAt count this install's progress calls only.
    recorder.Clear();
    recorder.cancelAt = 4;  // reset, action, a.txt's bytes, then new.txt's
    // The fourth progress call returns false, so the install ends as a user exit.
    EXPECT_EQ(Install(BuildPackage({{"a.txt", "version 2"}, {"new.txt", "new"}})),
              platform::ERROR_INSTALL_USEREXIT);

    // The tree and the record must match the first version byte for byte.
    EXPECT_EQ(Snapshot(InstallDir()), installed);
    EXPECT_EQ(ReadFile(RecordPath().string()), record);
}

std::string PackExecutable() {
    return QUARN_PACK_PATH;
}

// The result is std::system's raw status, which is 0 only when the command exited with 0.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

TEST_F(PackageInstall, PackToolMakesWhatTheInstallerTakes) {
    WritePayload(Root() / "payload", {{"bin/tool", "tool", 0755}, {"etc/tool.conf", "x=1"}});
    const fs::path package = Root() / "out" / "host.pkg";
    const fs::path transform = Root() / "out" / "host.xfm";
    fs::create_directories(package.parent_path());
    // Every path is single-quoted because InstallDir() holds a space. INSTALLDIR=/nowhere is only
    // a default, which the transform built next replaces.
    ASSERT_EQ(Shell(PackExecutable() + " --payload '" + (Root() / "payload").string() +
                    "' --product-code '" + kProductCode + "' --upgrade-code '" + kUpgradeCode +
                    "' --name 'Quarn Host' --version 1.0.0 --property INSTALLDIR=/nowhere"
                    " --property 'SOURCELIST=[INSTALLDIR]' --gzip --out '" +
                    package.string() + "' --sign-key '" + publisher.Files().key.string() +
                    "' --sign-cert '" + publisher.Files().certificate.string() +
                    "' --sign-chain '" + (pki.Folder() / "intermediate.pem").string() + "'"),
              0);
    ASSERT_EQ(Shell(PackExecutable() + " --transform --property 'INSTALLDIR=" +
                    InstallDir().string() + "' --out '" + transform.string() + "'"),
              0);

    ASSERT_EQ(Install(package, {transform.string()}), platform::ERROR_SUCCESS);
    // Modes come from the payload: bin/tool was written 0755, and tool.conf took the default 0644.
    EXPECT_EQ(Snapshot(InstallDir()), (Tree{{"bin", "dir"},
                                            {"bin/tool", "755 tool"},
                                            {"etc", "dir"},
                                            {"etc/tool.conf", "644 x=1"}}));
    ASSERT_EQ(recorder.products.size(), 1u);
    EXPECT_EQ(recorder.products.front().folder, InstallDir().string());
}

TEST_F(PackageInstall, PackToolRefusesWhatNoPackageMayHold) {
    WritePayload(Root() / "good", {{"a.txt", "a"}});
    WritePayload(Root() / "linked", {{"a.txt", "a"}});
    // A symbolic link in the payload is one of the things the tool must refuse.
    fs::create_symlink("/etc/passwd", Root() / "linked" / "link");
    const auto pack = [&](const std::string& payload, const std::string& code) {
        return Shell(PackExecutable() + " --payload '" + (Root() / payload).string() +
                     "' --product-code '" + code + "' --out '" + (Root() / "out.pkg").string() +
                     "' 2>/dev/null");
    };
    // Error output is discarded. Each call is judged only by the exit status: a symlinked payload,
    // a malformed product code, and a bare --transform must fail. The help text must mention
    // package.json.
    EXPECT_EQ(pack("good", kProductCode), 0);
    EXPECT_NE(pack("linked", kProductCode), 0);
    EXPECT_NE(pack("good", "not a code"), 0);
    EXPECT_NE(Shell(PackExecutable() + " --transform 2>/dev/null"), 0);
    EXPECT_EQ(Shell(PackExecutable() + " --help | grep -q package.json"), 0);
}

// Every failure the installer returns has words of its own, which the setup logs in place of the
// number.
TEST(PackageMessageText, HasTextForEveryFailureTheInstallerReturns) {
    // The store folder does not exist, and no product is needed to ask for texts.
    const packages::PackageInstaller installer("/nonexistent");
    for (const std::uint32_t code :
         {platform::ERROR_INSTALL_USEREXIT, platform::ERROR_INSTALL_FAILURE,
          platform::ERROR_UNKNOWN_PRODUCT, packages::ERROR_BAD_CONFIGURATION,
          packages::ERROR_INSTALL_ALREADY_RUNNING, platform::ERROR_INSTALL_PACKAGE_OPEN_FAILED,
          platform::ERROR_INSTALL_PACKAGE_INVALID, platform::ERROR_INSTALL_TRANSFORM_FAILURE,
          packages::ERROR_INVALID_COMMAND_LINE}) {
        const std::optional<std::string> text = installer.MessageText(code);
        ASSERT_TRUE(text.has_value()) << code;
        // The text may not carry the decimal code itself, so the setup's log says more than the
        // number.
        EXPECT_THAT(*text, ::testing::Not(HasSubstr(std::to_string(code))));
    }
}

}  // namespace
