/*
 * Tests removing an installed product with ConfigureProductAbsent through the PackageTest fixture.
 * Removal must delete only what the install made, keep files users added and files another product
 * still has, restore everything when the progress recorder cancels partway, and report unknown or
 * damaged products. It also tests EnumRelatedProducts, which lists products by upgrade code and
 * index, both from the same installer object and from a fresh one.
 */
#include <fstream>

#include "platform/package_fixture.h"

namespace {

// bin/run carries its own mode 0755; the other entries give none.
const std::vector<PayloadFile> kFiles = {
    {"bin/run", "run", 0755},        {"lib/one.so", "one"}, {"lib/two.so", "two"},
    {"share/doc/readme", "read me"}, {"share/empty/", ""},
};

using PackageRemoval = PackageTest;

// A file outside the install and files added later inside its folders must survive, and the
// folders holding them stay, while the others the install made are emptied and removed.
TEST_F(PackageRemoval, RemovesExactlyWhatItInstalled) {
    fs::create_directories(Root() / "opt");
    std::ofstream(Root() / "opt" / "other.txt") << "not ours";
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    std::ofstream(InstallDir() / "user.cfg") << "mine";
    std::ofstream(InstallDir() / "lib" / "plugin.so") << "added later";
    // Clear drops the install's messages, so the counts below cover only the removal.
    recorder.Clear();

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_SUCCESS);

    EXPECT_EQ(Snapshot(Root() / "opt"), (Tree{{"other.txt", "644 not ours"},
                                              {"quarn host", "dir"},
                                              {"quarn host/user.cfg", "644 mine"},
                                              {"quarn host/lib", "dir"},
                                              {"quarn host/lib/plugin.so", "644 added later"}}));
    EXPECT_FALSE(fs::exists(RecordPath()));
    // Four, one per file in the package, with one tick reported for each.
    EXPECT_EQ(recorder.ResetTotal(), 4u);
    EXPECT_EQ(recorder.ReportedTicks(), 4u);
    std::string code;
    // With the product gone, its upgrade code already has nothing at index 0.
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_NO_MORE_ITEMS);
}

TEST_F(PackageRemoval, RemovesTheFoldersItMadeOnceEmpty) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_SUCCESS);
    // With nothing else inside, the opt folder made by the install goes too.
    EXPECT_FALSE(fs::exists(Root() / "opt"));
}

class PackageRemovalCancel : public PackageTest, public ::testing::WithParamInterface<int> {};

TEST_P(PackageRemovalCancel, LeavesTheProductInstalled) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    const Tree installed = Snapshot(Root() / "opt");
    const std::string record = ReadFile(RecordPath().string());
    // cancelAt is the message at which the recorder cancels, here the 1st, 4th or 6th; atCancel
    // takes a snapshot of the tree at that moment.
    recorder.cancelAt = GetParam();
    Tree atCancel;
    recorder.atCancel = [&] { atCancel = Snapshot(Root() / "opt"); };
    recorder.Clear();

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_INSTALL_USEREXIT);

    // Message 1 comes before any file is gone, so the snapshot matches the install; by message 4
    // or 6, files were already deleted and must be put back afterwards.
    EXPECT_EQ(atCancel != installed, GetParam() > 2);  // files were gone by then, and came back
    EXPECT_EQ(Snapshot(Root() / "opt"), installed);
    EXPECT_EQ(ReadFile(RecordPath().string()), record);
    // cancelAt 0 turns cancelling off; a plain removal must then succeed, showing that the cancel
    // left a product that can still be removed.
    recorder.cancelAt = 0;
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(Root() / "opt"));
}

// Reset, action, then one report per file: the first message, one in the middle, the last.
INSTANTIATE_TEST_SUITE_P(Points, PackageRemovalCancel, ::testing::Values(1, 4, 6));

TEST_F(PackageRemoval, UnknownOrDamagedProductsAreReported) {
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_UNKNOWN_PRODUCT);
    // A code that is a relative path counts as unknown too.
    EXPECT_EQ(installer.ConfigureProductAbsent("../../etc/passwd"),
              platform::ERROR_UNKNOWN_PRODUCT);

    fs::create_directories(RecordPath().parent_path());
    // A record cut off in the middle of its JSON gives ERROR_BAD_CONFIGURATION instead of unknown,
    // and neither failure sends a progress message.
    std::ofstream(RecordPath()) << "{\"ProductCode\": ";
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_BAD_CONFIGURATION);
    EXPECT_TRUE(recorder.messages.empty());
}

// Two products that install the same file into the same folder: each goes with the last product
// that has it.
TEST_F(PackageRemoval, KeepsFilesAnotherProductHas) {
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    ASSERT_EQ(Install(BuildPackage({{"shared.dll", "v1"}, {"host.bin", "host"}})),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(Install(BuildPackage({{"shared.dll", "v2"}, {"guest.bin", "guest"}}, Product(other))),
              platform::ERROR_SUCCESS);

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode), platform::ERROR_SUCCESS);
    // shared.dll keeps the second product's v2 because that product still has it, while host.bin,
    // only the first product's, goes.
    EXPECT_EQ(Snapshot(InstallDir()), (Tree{{"shared.dll", "644 v2"}, {"guest.bin", "644 guest"}}));
    EXPECT_EQ(installer.ConfigureProductAbsent(other), platform::ERROR_SUCCESS);
    // Removing the last product that has the files takes them and the folder.
    EXPECT_FALSE(fs::exists(InstallDir()));
}

using PackageRelatedProducts = PackageTest;

TEST_F(PackageRelatedProducts, ListsProductsOfAnUpgradeCodeByProductCode) {
    const std::string second = "{0A000000-0000-0000-0000-000000000001}";
    const std::string unrelated = "{00000000-0000-0000-0000-000000000009}";
    // Three installs: two under kUpgradeCode, with second's code ordering before kProductCode's,
    // and one under another upgrade code.
    ASSERT_EQ(Install(BuildPackage({{"a", "a"}})), platform::ERROR_SUCCESS);
    ASSERT_EQ(Install(BuildPackage({{"b", "b"}}, Product(second))), platform::ERROR_SUCCESS);
    pack::ProductDescription other = Product(unrelated);
    other.upgradeCode = "{FFFFFFFF-0000-0000-0000-000000000000}";
    ASSERT_EQ(Install(BuildPackage({{"c", "c"}}, other)), platform::ERROR_SUCCESS);

    std::string code;
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, second);
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 1, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, kProductCode);
    // An index past the last product gives ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 2, code), platform::ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(installer.EnumRelatedProducts("{0d7d18ec-72fe-47cf-871c-ec735e027788}", 1, code),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(installer.EnumRelatedProducts(other.upgradeCode, 0, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, unrelated);
    // An upgrade code that no installed product has.
    EXPECT_EQ(installer.EnumRelatedProducts("{99999999-0000-0000-0000-000000000000}", 0, code),
              platform::ERROR_NO_MORE_ITEMS);

    // The records are the machine's: another installer object sees them too.
    platform::PackageInstaller again;
    // A fresh PackageInstaller reads the same records and lists the products in the same order.
    EXPECT_EQ(again.EnumRelatedProducts(kUpgradeCode, 1, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, kProductCode);
}

}  // namespace
