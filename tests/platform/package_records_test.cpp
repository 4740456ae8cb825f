/*
 * Tests how ProductDatabase lists the record files in the records folder below the sandboxed
 * machine. After one real install through the PackageTest fixture, damaged copies of its record
 * are written beside it. Records must list each product-named file and say whether it could be
 * read, while All returns only the readable products. The tests also check that a missing folder
 * gives an empty list and a folder that cannot be listed gives no list at all.
 */
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/package_database.h"
#include "platform/package_fixture.h"

namespace {

using Lookup = platform::ProductDatabase::Lookup;

// Names the record file that holds damaged content; the test expects it listed first, ahead of the
// installed product's record.
const std::string kDamagedCode = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

class RecordFiles : public PackageTest {
protected:
    // Built fresh on each call over the sandbox's records path, so each call reads the folder as
    // it is at that moment.
    platform::ProductDatabase Database() const {
        return platform::ProductDatabase((sandbox.Machine() / "var/lib/quarn-setup").string());
    }
    // Puts a file in the same folder as the installed product's record.
    void WriteBeside(const std::string& name, const std::string& content) const {
        std::ofstream(RecordPath().parent_path() / name, std::ios::binary) << content;
    }
};

struct DamageCase {
    const char* name;
    // Takes the good record's text and returns what the damaged file holds instead.
    std::function<std::string(const std::string& goodRecord)> damage;

    friend std::ostream& operator<<(std::ostream& out, const DamageCase& row) { return out << row.name; }
};

class DamagedRecord : public RecordFiles, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecord, IsListedAsDamagedBesideTheReadableOne) {
    ASSERT_EQ(Install(BuildPackage({{"a.txt", "a"}})), platform::ERROR_SUCCESS);
    // Each damage starts from the installed product's own record, so it differs from a readable
    // file only in what the case changes.
    const std::string good = ReadFile(RecordPath().string());
    WriteBeside(kDamagedCode + ".json", GetParam().damage(good));
    // No records: a writer's temporary file left by a crash, and a file named after no product.
    WriteBeside("." + kDamagedCode + ".json.a1B2c3", good);
    WriteBeside("notes.json", good);

    const auto records = Database().Records();

    ASSERT_TRUE(records.has_value());
    // Of the four files in the folder, only the two named after a product code count; the
    // dot-prefixed temporary and notes.json are left out.
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].fileName, kDamagedCode + ".json");
    EXPECT_EQ((*records)[0].lookup, Lookup::Damaged);
    // A damaged entry keeps its file name but carries an empty record.
    EXPECT_EQ((*records)[0].record.productCode, "");
    EXPECT_EQ((*records)[1].fileName, std::string(kProductCode) + ".json");
    EXPECT_EQ((*records)[1].lookup, Lookup::Found);
    EXPECT_EQ((*records)[1].record.installFolder, InstallDir().string());
    // All skips the damaged entry and returns just the one readable product.
    const auto all = Database().All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].productCode, kProductCode);
}

// Replaces the first match only; if from is absent, the test fails and the text comes back
// unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecord,
    ::testing::Values(
        DamageCase{"Empty", [](const std::string&) { return std::string(); }},
        DamageCase{"NotJson", [](const std::string&) { return std::string("\x1b[2J{"); }},
        DamageCase{"CutShort", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        DamageCase{"NameNotAString",
                   [](const std::string& good) {
                       // The good record must contain this exact pair, or Replaced fails the test.
                       return Replaced(good, "\"ProductName\": \"Quarn Host\"", "\"ProductName\": 7");
                   }},
        // Read further, it would hand back a product under a code no file is named after.
        DamageCase{"CodeNotAGuid",
                   [](const std::string& good) { return Replaced(good, kProductCode, "{not-a-code}"); }}),
    [](const auto& test) { return std::string(test.param.name); });

// Nothing is installed, so the records folder does not exist: that is an empty list, not an error.
TEST_F(RecordFiles, NoRecordsFolderListsNothing) {
    const auto records = Database().Records();

    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->empty());
}

// A partial or empty list would pass for the machine's whole state.
TEST_F(RecordFiles, RecordsFolderThatCannotBeListedGivesNoList) {
    fs::create_directories(RecordPath().parent_path().parent_path());
    // A plain file where the records folder should be makes listing fail; Records then has no
    // value and All is empty.
    std::ofstream(RecordPath().parent_path()) << "not a folder";

    EXPECT_FALSE(Database().Records().has_value());
    EXPECT_TRUE(Database().All().empty());
}

}  // namespace
