/*
 * Tests how the product database sorts the files in its records folder into sound records and
 * damaged ones, and what it says of each. A real install through the RecordFiles fixture leaves
 * one good record. Each DamagedRecord case then uses a Placer to put a spoiled copy, or a folder,
 * FIFO or link, under a second product code beside it. The Placer helpers build on one another:
 * Content writes transformed text, WithMember and ListingFile edit the parsed JSON of the renamed
 * record, and Link makes a symbolic link. Records() must list both files with the kind of damage,
 * while All() and Read() must never hand back the damaged one as a product. Other tests cover the
 * size cap, a folder that leads elsewhere, and records folders that are missing or cannot be
 * listed.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "packages/package_database.h"
#include "packages/package_fixture.h"

namespace {

using Lookup = packages::ProductDatabase::Lookup;

// The second product code, under which each damaged record is placed; the test expects its file to
// be listed ahead of kProductCode's.
const std::string kDamagedCode = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

class RecordFiles : public PackageTest {
protected:
    // Builds a new database over the sandbox machine's records root on each call, so every call
    // reads the files as they are on disk at that moment.
    packages::ProductDatabase Database() const {
        return packages::ProductDatabase((sandbox.Machine() / "var/lib/quarn-setup").string());
    }
    // Writes into the folder that holds the installed record, in binary mode so the bytes match
    // the good record exactly.
    void WriteBeside(const std::string& name, const std::string& content) const {
        std::ofstream(RecordPath().parent_path() / name, std::ios::binary) << content;
    }
};

// A damaged record, made from the good one at the place of a record file.
using Placer = std::function<void(const fs::path& record, const std::string& goodRecord)>;

// One damage case: the name used in test listings, how the damaged file is put in place, and the
// damage the database must report for it.
struct DamageCase {
    const char* name;
    Placer place;
    packages::RecordDamage damage;

    // Lets gtest print a case by its name rather than by its members.
    friend std::ostream& operator<<(std::ostream& out, const DamageCase& row) {
        return out << row.name;
    }
};

// Turns a function of the good record's text into a Placer that writes that function's result at
// the record path.
Placer Content(std::function<std::string(const std::string& goodRecord)> damage) {
    return [damage](const fs::path& record, const std::string& good) {
        std::ofstream(record, std::ios::binary) << damage(good);
    };
}

class DamagedRecord : public RecordFiles, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecord, IsListedAsDamagedBesideTheReadableOne) {
    // A real install is the only source of the good record, so each case starts from the
    // installer's own output.
    ASSERT_EQ(Install(BuildPackage({{"a.txt", "a"}})), platform::ERROR_SUCCESS);
    const std::string good = ReadFile(RecordPath().string());
    // The damaged file is named after kDamagedCode, so any code inside it other than that one is a
    // mismatch.
    GetParam().place(RecordPath().parent_path() / (kDamagedCode + ".json"), good);
    // No records: a writer's temporary file left by a crash, and a file named after no product.
    WriteBeside("." + kDamagedCode + ".json.a1B2c3", good);
    // Its name is no product code in braces, so it must be skipped; the size check of 2 below
    // depends on both extra files being ignored.
    WriteBeside("notes.json", good);

    const auto records = Database().Records();

    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].fileName, kDamagedCode + ".json");
    EXPECT_EQ((*records)[0].lookup, Lookup::Damaged);
    EXPECT_EQ((*records)[0].damage, GetParam().damage);
    // A damaged entry carries no product code, so nothing read from the damaged file can be taken
    // for a product.
    EXPECT_EQ((*records)[0].record.productCode, "");
    EXPECT_EQ((*records)[1].fileName, std::string(kProductCode) + ".json");
    EXPECT_EQ((*records)[1].lookup, Lookup::Found);
    EXPECT_EQ((*records)[1].record.installFolder, InstallDir().string());
    // All() gives only sound records: the damaged file is listed by Records() but never returned
    // as a product.
    const auto all = Database().All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].productCode, kProductCode);
    packages::ProductRecord record;
    EXPECT_EQ(Database().Read(kDamagedCode, record), Lookup::Damaged);
}

// Replaces only the first occurrence of from. A missing from fails the test, yet the text comes
// back unchanged so the case still runs to its own checks.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The good record, which names kProductCode, as the damaged code's record.
std::string Renamed(const std::string& good) {
    // Swaps the code inside the good record, so the content matches its kDamagedCode file name and
    // only the damage under test is wrong.
    return Replaced(good, kProductCode, kDamagedCode);
}

// The renamed record with one member set to value, written as JSON.
Placer WithMember(const char* name, nlohmann::json value) {
    // Editing the parsed JSON sets the member whatever the good record's spacing. dump() writes
    // compact JSON, which is still one valid record apart from the edited member.
    return Content([name, value](const std::string& good) {
        nlohmann::json record = nlohmann::json::parse(Renamed(good));
        record[name] = value;
        return record.dump();
    });
}

// The renamed record listing one more file.
Placer ListingFile(std::function<std::string(const std::string& installFolder)> file) {
    // The added path is built from the record's own InstallFolder, so each case is relative to
    // wherever the fixture installed.
    return Content([file](const std::string& good) {
        nlohmann::json record = nlohmann::json::parse(Renamed(good));
        record["Files"].push_back(file(record["InstallFolder"].get<std::string>()));
        return record.dump();
    });
}

// The record path becomes a symbolic link to the target, so the damage is the kind of file it is,
// whatever it points to.
Placer Link(std::function<std::string(const std::string& good)> target) {
    return [target](const fs::path& record, const std::string& good) {
        fs::create_symlink(target(good), record);
    };
}

using Damage = packages::RecordDamage;

INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecord,
    ::testing::Values(DamageCase{"Empty", Content([](const std::string&) { return std::string(); }),
                                 Damage::NotARecord},
                      DamageCase{"NotJson", Content([](const std::string&) {
                                     return std::string("\x1b[2J{");
                                 }),
                                 Damage::NotARecord},
                      DamageCase{"CutShort", Content([](const std::string& good) {
                                     // The first half of the good text is JSON cut off partway
                                     // through.
                                     return good.substr(0, good.size() / 2);
                                 }),
                                 Damage::NotARecord},
                      DamageCase{"NameNotAString", Content([](const std::string& good) {
                                     // This needs the good record to hold exactly this spaced
                                     // text; if it did not, Replaced would fail the case.
                                     return Replaced(Renamed(good),
                                                     "\"ProductName\": \"Quarn Host\"",
                                                     "\"ProductName\": 7");
                                 }),
                                 Damage::NotARecord},
                      DamageCase{"FilesNotStrings", WithMember("Files", {1, 2}),
                                 Damage::NotARecord},
                      DamageCase{"MemberTwice", Content([](const std::string& good) {
                                     // The same member written twice must be refused as a whole
                                     // record, so neither value can silently win.
                                     return Replaced(Renamed(good), "\"ProductName\":",
                                                     "\"ProductName\": \"x\", \"ProductName\":");
                                 }),
                                 Damage::NotARecord},
                      DamageCase{"CodeNotAGuid", Content([](const std::string& good) {
                                     // Not renamed: the file is kDamagedCode's, but the code
                                     // inside it is no GUID at all.
                                     return Replaced(good, kProductCode, "{not-a-code}");
                                 }),
                                 Damage::NotItsCode},
                      // Its removal would name one product and take another's record and files.
                      DamageCase{"CodeOfAnotherProduct",
                                 Content([](const std::string& good) { return good; }),
                                 Damage::NotItsCode},
                      DamageCase{
                          "CodeInSmallLetters",
                          WithMember("ProductCode", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"),
                          Damage::NotItsCode},
                      DamageCase{"FolderIsTheRoot", WithMember("InstallFolder", "/"),
                                 Damage::NotOwnFolder},
                      DamageCase{"FolderIsOpt", WithMember("InstallFolder", "/opt"),
                                 Damage::NotOwnFolder},
                      DamageCase{"FolderIsUsrLocal", WithMember("InstallFolder", "/usr/local"),
                                 Damage::NotOwnFolder},
                      DamageCase{"FolderIsAHome", WithMember("InstallFolder", "/home/alice"),
                                 Damage::NotOwnFolder},
                      DamageCase{"FolderRelative", WithMember("InstallFolder", "opt/quarn"),
                                 Damage::NotOwnFolder},
                      DamageCase{"FolderWithDotDot",
                                 WithMember("InstallFolder", "/opt/quarn/../../etc"),
                                 Damage::NotOwnFolder},
                      DamageCase{"FolderWithTrailingSlash",
                                 WithMember("InstallFolder", "/opt/quarn/"), Damage::NotOwnFolder},
                      DamageCase{"FileElsewhere",
                                 ListingFile([](const std::string&) { return "/etc/passwd"; }),
                                 Damage::FileOutside},
                      DamageCase{"FileClimbingOut", ListingFile([](const std::string& folder) {
                                     // A path that starts in the folder but uses ".." to end
                                     // outside it.
                                     return folder + "/../../etc/passwd";
                                 }),
                                 Damage::FileOutside},
                      DamageCase{"FileWithDotPart", ListingFile([](const std::string& folder) {
                                     // Refused although it stays inside the folder: listed paths
                                     // must have no "." parts.
                                     return folder + "/./a.txt";
                                 }),
                                 Damage::FileOutside},
                      DamageCase{"FileRelative",
                                 ListingFile([](const std::string&) { return "a.txt"; }),
                                 Damage::FileOutside},
                      DamageCase{"FileIsTheFolder",
                                 ListingFile([](const std::string& folder) { return folder; }),
                                 Damage::FileOutside},
                      // A sibling whose name merely begins like the folder's.
                      DamageCase{"FileInASiblingFolder", ListingFile([](const std::string& folder) {
                                     // For a folder of /x/quarn this gives /x/quarn2/a.txt, which
                                     // a plain text-prefix test would take to be inside the
                                     // folder.
                                     return folder + "2/a.txt";
                                 }),
                                 Damage::FileOutside},
                      DamageCase{"FolderElsewhere", WithMember("Folders", {"/var/lib"}),
                                 Damage::FolderOutside},
                      DamageCase{"Folder",
                                 [](const fs::path& record,
                                    const std::string&) { fs::create_directories(record / "x"); },
                                 Damage::NotRegularFile},
                      DamageCase{
                          "Fifo",
                          [](const fs::path& record,
                             const std::string&) { ASSERT_EQ(mkfifo(record.c_str(), 0644), 0); },
                          Damage::NotRegularFile},
                      DamageCase{
                          "LinkToDevZero", Link([](const std::string&) { return "/dev/zero"; }),
                          Damage::NotRegularFile},
                      // Even to a record that would read as sound: a link can be turned elsewhere
                      // at any time.
                      DamageCase{"LinkToASoundRecord", Link([](const std::string& good) {
                                     // The target lies in the temporary directory, outside the
                                     // records folder.
                                     const fs::path elsewhere =
                                         fs::temp_directory_path() / "sound-record.json";
                                     // The target holds a renamed record that would read as sound
                                     // for kDamagedCode, so only the link itself makes the case
                                     // damaged.
                                     std::ofstream(elsewhere) << Renamed(good);
                                     return elsewhere.string();
                                 }),
                                 Damage::NotRegularFile},
                      DamageCase{"LargerThanARecordCanBe",
                                 [](const fs::path& record, const std::string&) {
                                     // A single byte, then zero bytes up to one past the cap. The
                                     // content is no JSON either, so expecting TooLarge means the
                                     // size must be checked before the content is parsed.
                                     std::ofstream(record) << " ";
                                     fs::resize_file(record, packages::kMaxRecordBytes + 1);
                                 },
                                 Damage::TooLarge}),
    [](const auto& test) { return std::string(test.param.name); });

// A record no larger than the cap is read, one larger is not even written.
TEST_F(RecordFiles, ARecordOfManyFilesIsKeptAndOneTooLargeIsRefused) {
    packages::ProductRecord record;
    record.productCode = kDamagedCode;
    record.installFolder = InstallDir().string();
    // Builds 100000 plain paths under the install folder, a record that is large but still within
    // the cap.
    for (int i = 0; i < 100000; ++i)
        record.files.push_back(InstallDir().string() + "/data/file" + std::to_string(i));
    ASSERT_TRUE(Database().Write(record));
    packages::ProductRecord read;
    EXPECT_EQ(Database().Read(kDamagedCode, read), Lookup::Found);
    EXPECT_EQ(read.files.size(), record.files.size());

    const std::string longName(4000, 'x');
    // Since added counts only the names' lengths, the list surely passes the cap. For a cap of
    // 8000 bytes, the loop would run for added = 0, 4000 and 8000, adding three 4000-character
    // names.
    for (std::size_t added = 0; added <= packages::kMaxRecordBytes; added += longName.size()) {
        record.files.push_back(InstallDir().string() + "/" + longName +
                               std::to_string(record.files.size()));
    }
    // The refused write must leave the record on disk as it was: the next read still finds the
    // earlier 100000 files.
    EXPECT_FALSE(Database().Write(record));
    EXPECT_EQ(Database().Read(kDamagedCode, read), Lookup::Found);
    EXPECT_EQ(read.files.size(), 100000u);
}

// Its name passes, but where it leads is the machine's: a removal through it would take a system
// folder's files.
TEST_F(RecordFiles, AFolderThatLeadsToASystemFolderIsNotTheProductsOwn) {
    ASSERT_EQ(Install(BuildPackage({{"a.txt", "a"}})), platform::ERROR_SUCCESS);
    fs::remove_all(InstallDir());
    fs::create_directories(fs::path(sandbox.Machine().string()) / "usr/lib");
    // The install folder's name is unchanged, but it is now a link to the sandbox machine's
    // usr/lib.
    fs::create_directory_symlink(fs::path(sandbox.Machine().string()) / "usr/lib", InstallDir());

    const auto records = Database().Records();

    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    // The text of InstallFolder is still the one the installer wrote, so the database has to judge
    // where the folder leads, not only its name.
    EXPECT_EQ((*records)[0].damage, Damage::NotOwnFolder);
}

TEST_F(RecordFiles, NoRecordsFolderListsNothing) {
    const auto records = Database().Records();

    // A missing records folder gives an empty list, not a failure: nothing is installed.
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->empty());
}

// A partial or empty list would pass for the machine's whole state.
TEST_F(RecordFiles, RecordsFolderThatCannotBeListedGivesNoList) {
    fs::create_directories(RecordPath().parent_path().parent_path());
    // A regular file stands where the records folder should be, so listing it fails.
    std::ofstream(RecordPath().parent_path()) << "not a folder";

    // Records() gives no list at all rather than an empty one, and All() gives none.
    EXPECT_FALSE(Database().Records().has_value());
    EXPECT_TRUE(Database().All().empty());
}

}  // namespace
