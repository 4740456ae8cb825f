/*
 * Exercises product removal (ConfigureProductAbsent) and related-product lookup
 * (EnumRelatedProducts) on the PackageTest sandbox. Each test installs packages built from payload
 * lists, then checks the disk tree, the product record file and the recorder's progress calls.
 * Parameterized suites cancel a removal at a chosen progress message, rewrite the record to name
 * foreign paths, or SIGKILL a forked child mid-removal and check that the next run finishes or
 * undoes it through the removal journal. RecordOpens counts record reads with inotify, so it must
 * be constructed before the action it measures and queried after.
 */
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "packages/package_fixture.h"
#include "packages/package_transaction.h"
#include "packages/removal_journal.h"

namespace {

// Four files plus one entry ending in a slash with no content; the removal counts below expect
// four resets and ticks, so the slash entry is not counted as a file.
const std::vector<PayloadFile> kFiles = {
    {"bin/run", "run", 0755},        {"lib/one.so", "one"}, {"lib/two.so", "two"},
    {"share/doc/readme", "read me"}, {"share/empty/", ""},
};

using PackageRemoval = PackageTest;

// Only what the package installed may go: a sibling in opt, a user file in the install folder and
// a file added under the installed lib must all survive the removal.
TEST_F(PackageRemoval, RemovesExactlyWhatItInstalled) {
    fs::create_directories(Root() / "opt");
    std::ofstream(Root() / "opt" / "other.txt") << "not ours";
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    std::ofstream(InstallDir() / "user.cfg") << "mine";
    std::ofstream(InstallDir() / "lib" / "plugin.so") << "added later";
    // Cleared so the counts checked below cover only the removal, not the installation.
    recorder.Clear();

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);

    // Bin, share, share/doc and share/empty are gone because they held only product entries;
    // "quarn host" and its lib stay because user files remain in them.
    EXPECT_EQ(Snapshot(Root() / "opt"), (Tree{{"other.txt", "644 not ours"},
                                              {"quarn host", "dir"},
                                              {"quarn host/user.cfg", "644 mine"},
                                              {"quarn host/lib", "dir"},
                                              {"quarn host/lib/plugin.so", "644 added later"}}));
    EXPECT_FALSE(fs::exists(RecordPath()));
    // One reset unit and one tick for each of the four files in kFiles.
    EXPECT_EQ(recorder.ResetTotal(), 4u);
    EXPECT_EQ(recorder.ReportedTicks(), 4u);
    std::string code;
    // Index 0 already reporting no more items shows that no product is left under kUpgradeCode.
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_NO_MORE_ITEMS);
}

// Opt did not exist before this installation, so its absence afterwards shows that folders the
// installation made are removed once empty.
TEST_F(PackageRemoval, RemovesTheFoldersItMadeOnceEmpty) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(Root() / "opt"));
}

// The parameter is the progress message number at which the recorder cancels.
class PackageRemovalCancel : public PackageTest, public ::testing::WithParamInterface<int> {};

TEST_P(PackageRemovalCancel, LeavesTheProductInstalled) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    const Tree installed = Snapshot(Root() / "opt");
    const std::string record = ReadFile(RecordPath().string());
    recorder.cancelAt = GetParam();
    Tree atCancel;
    // Captures the tree at the moment of cancelling, before any undo runs.
    recorder.atCancel = [&] { atCancel = Snapshot(Root() / "opt"); };
    recorder.Clear();

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              platform::ERROR_INSTALL_USEREXIT);

    // Messages run 1 reset, 2 action, then 3 to 6 one per file; cancelling at 1 comes before any
    // file has moved, while at 4 or 6 some files are already gone, hence the threshold of 2.
    EXPECT_EQ(atCancel != installed, GetParam() > 2);  // files were gone by then, and came back
    EXPECT_EQ(Snapshot(Root() / "opt"), installed);
    // The record must come back byte for byte, not just the files.
    EXPECT_EQ(ReadFile(RecordPath().string()), record);
    recorder.cancelAt = 0;
    // With cancelling turned off, a second removal of the restored product must go through
    // completely.
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(Root() / "opt"));
}

// Reset, action, then one report per file: the first message, one in the middle, the last.
INSTANTIATE_TEST_SUITE_P(Points, PackageRemovalCancel, ::testing::Values(1, 4, 6));

TEST_F(PackageRemoval, UnknownOrDamagedProductsAreReported) {
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              platform::ERROR_UNKNOWN_PRODUCT);
    // A code shaped like a path is reported as an unknown product rather than used to reach a
    // file.
    EXPECT_EQ(installer.ConfigureProductAbsent("../../etc/passwd", recorder),
              platform::ERROR_UNKNOWN_PRODUCT);

    fs::create_directories(RecordPath().parent_path());
    // The record is cut off after its first key, so it cannot be parsed and the removal reports a
    // bad configuration.
    std::ofstream(RecordPath()) << "{\"ProductCode\": ";
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              packages::ERROR_BAD_CONFIGURATION);
    // None of the three rejected calls sent any progress message.
    EXPECT_TRUE(recorder.calls.empty());
}

// Two products that install the same file into the same folder: each goes with the last product
// that has it.
TEST_F(PackageRemoval, KeepsFilesAnotherProductHas) {
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    ASSERT_EQ(Install(BuildPackage({{"shared.dll", "v1"}, {"host.bin", "host"}})),
              platform::ERROR_SUCCESS);
    // Both products install into the same default folder; the second writes its own shared.dll
    // over the first's.
    ASSERT_EQ(Install(BuildPackage({{"shared.dll", "v2"}, {"guest.bin", "guest"}}, Product(other))),
              platform::ERROR_SUCCESS);

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);
    // Shared.dll stays with the second product's content, because that product still lists it;
    // host.bin, listed only by the first, is gone.
    EXPECT_EQ(Snapshot(InstallDir()), (Tree{{"shared.dll", "644 v2"}, {"guest.bin", "644 guest"}}));
    EXPECT_EQ(installer.ConfigureProductAbsent(other, recorder), platform::ERROR_SUCCESS);
    // Removing the last owner takes the shared file and then the emptied install folder.
    EXPECT_FALSE(fs::exists(InstallDir()));
}

// What a record's writer could make it name, besides the product's own files: each is left where
// it is, and so is the product.
struct TamperCase {
    const char* name;
    // Edits the parsed record in place, given the sandbox root and the machine folder, so a case
    // can name paths under either.
    std::function<void(nlohmann::json& record, const fs::path& root, const fs::path& machine)>
        tamper;
    // The unchanged record may be saved under another code; that code is then the one removed and
    // enumerated.
    const char* removedCode = kProductCode;  // the record file it is written to and removed by

    // Lets gtest print the case by its name.
    friend std::ostream& operator<<(std::ostream& out, const TamperCase& row) {
        return out << row.name;
    }
};

class TamperedRecord : public PackageTest, public ::testing::WithParamInterface<TamperCase> {
protected:
    fs::path Machine() const { return fs::path(sandbox.Machine().string()); }
    // Files the record may come to name; none of them is the product's.
    std::vector<fs::path> Decoys() const {
        // One decoy under the machine folder, one under the sandbox root and one by relative name,
        // each outside the install folder.
        return {Machine() / "etc/passwd", Root() / "elsewhere.txt", Root() / "relative.txt"};
    }
};

TEST_P(TamperedRecord, IsLeftAloneAndNothingItListsGoes) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    for (const fs::path& decoy : Decoys()) {
        // Creates parent folders such as etc under the machine folder, so writing the decoy cannot
        // fail.
        fs::create_directories(decoy.parent_path());
        std::ofstream(decoy) << "not the product's";
    }
    nlohmann::json record = nlohmann::json::parse(ReadFile(RecordPath().string()));
    GetParam().tamper(record, Root(), Machine());
    // Pretty-printed back to the record path of removedCode; for CodeOfAnotherProduct,
    // kProductCode's own record stays as installed.
    std::ofstream(RecordPath(GetParam().removedCode)) << record.dump(2);
    // Both are taken after tampering, so the checks below show that the removal itself changed
    // nothing.
    const Tree installed = Snapshot(Root() / "opt");
    const std::string written = ReadFile(RecordPath(GetParam().removedCode).string());
    recorder.Clear();

    // The whole record is refused before anything is touched, rather than the foreign entry being
    // skipped.
    EXPECT_EQ(installer.ConfigureProductAbsent(GetParam().removedCode, recorder),
              packages::ERROR_BAD_CONFIGURATION);

    for (const fs::path& decoy : Decoys()) {
        EXPECT_EQ(ReadFile(decoy.string()), "not the product's") << decoy;
    }
    EXPECT_EQ(Snapshot(Root() / "opt"), installed);
    EXPECT_EQ(ReadFile(RecordPath(GetParam().removedCode).string()), written);
    // Refused before any progress message was sent.
    EXPECT_TRUE(recorder.calls.empty());
    // Nor does an upgrade find it to remove.
    std::string code;
    // Walks indices until a nonzero result; kProductCode may still be listed in the other-code
    // case, only removedCode must not.
    for (std::uint32_t index = 0; installer.EnumRelatedProducts(kUpgradeCode, index, code) == 0;
         ++index) {
        EXPECT_NE(code, GetParam().removedCode);
    }
}

void AddFile(nlohmann::json& record, const fs::path& file) {
    // Appends to the Files array; nlohmann turns a missing (null) member into an array on
    // push_back.
    record["Files"].push_back(file.string());
}

// A second product code, used as another product and as the name of a misfiled record.
const char kOtherCode[] = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

INSTANTIATE_TEST_SUITE_P(
    Records, TamperedRecord,
    ::testing::Values(
        TamperCase{"DecoyUnderThePlatformRoot",
                   [](auto& record, const fs::path&, const fs::path& machine) {
                       AddFile(record, machine / "etc/passwd");
                   }},
        TamperCase{"FileElsewhere",
                   [](auto& record, const fs::path& root, const fs::path&) {
                       AddFile(record, root / "elsewhere.txt");
                   }},
        // Resolved in the current directory, the sandbox's root.
        TamperCase{"RelativeName", [](auto& record, const fs::path&,
                                      const fs::path&) { AddFile(record, "relative.txt"); }},
        TamperCase{"ClimbingName",
                   [](auto& record, const fs::path&, const fs::path&) {
                       // Climbs two levels out of the recorded install folder by string
                       // concatenation; the template keyword is needed because record is a generic
                       // lambda parameter of dependent type.
                       AddFile(record, record["InstallFolder"].template get<std::string>() +
                                           "/../../elsewhere.txt");
                   }},
        TamperCase{"FolderIsTheRoot",
                   [](auto& record, const fs::path& root, const fs::path&) {
                       // With the root as install folder the foreign file lies inside it, yet the
                       // record must still be refused.
                       record["InstallFolder"] = "/";
                       AddFile(record, root / "elsewhere.txt");
                   }},
        TamperCase{"FolderIsASystemFolderUnderThePlatformRoot",
                   [](auto& record, const fs::path&, const fs::path& machine) {
                       // Puts the decoy inside the recorded install folder by making that folder
                       // the machine's etc.
                       record["InstallFolder"] = (machine / "etc").string();
                       AddFile(record, machine / "etc/passwd");
                   }},
        // The product's own record under another product's name: removing that one would take this.
        TamperCase{"CodeOfAnotherProduct", [](auto&, const fs::path&, const fs::path&) {},
                   kOtherCode}),
    [](const auto& test) { return std::string(test.param.name); });

// A folder of the product turned into a link since: a removal through it would delete elsewhere.
TEST_F(PackageRemoval, ALinkOnTheWayToTheFilesLeavesEverythingAlone) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    const fs::path elsewhere = Root() / "elsewhere";
    // After moving lib away and linking it back, the recorded lib/one.so and lib/two.so resolve
    // into elsewhere.
    fs::rename(InstallDir() / "lib", elsewhere);
    fs::create_directory_symlink(elsewhere, InstallDir() / "lib");
    const Tree before = Snapshot(elsewhere);

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              packages::ERROR_BAD_CONFIGURATION);

    EXPECT_EQ(Snapshot(elsewhere), before);
    // Not even the files outside the link are removed: the whole removal is refused.
    EXPECT_TRUE(fs::exists(InstallDir() / "bin/run"));
    EXPECT_TRUE(fs::exists(RecordPath()));
}

// Counts the records opened in the records folder while it lives, by file name.
// Threads: the test's own. Owns the inotify descriptor.
class RecordOpens {
public:
    // Non-blocking, so Counted's read returns -1 once the queue is drained instead of waiting; the
    // watch reports IN_OPEN on files in the folder.
    explicit RecordOpens(const fs::path& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_OPEN), 0);
    }
    ~RecordOpens() { close(m_fd); }

    // Drains the queued events into m_opened; the totals accumulate across calls.
    std::map<std::string, int> Counted() {
        // Aligned so the cast to inotify_event is valid; 64 KiB holds many events per read.
        alignas(inotify_event) char buffer[64 * 1024];
        // Stops when read returns 0 or -1, the latter with EAGAIN once nothing is queued.
        for (ssize_t size; (size = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Len is nonzero only for events naming a file inside the folder; the name is
                // NUL-padded, so the string stops at its end.
                if (event->len > 0 && std::string(event->name).ends_with(".json"))
                    ++m_opened[event->name];
                // Events vary in length: the header followed by len bytes of name.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_opened;
    }

private:
    int m_fd;
    std::map<std::string, int> m_opened;
};

TEST_F(PackageRemoval, ReadsEachRecordOncePerRemovalAndPerInstallation) {
    // Another product is installed first, so the counts show that a record not being changed is
    // read once, too.
    ASSERT_EQ(Install(BuildPackage({{"other.txt", "other"}}, Product(kOtherCode))),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    // Each of the two record files opened exactly once.
    const std::map<std::string, int> once = {{std::string(kOtherCode) + ".json", 1},
                                             {std::string(kProductCode) + ".json", 1}};
    {
        // Scoped so its count ends with the replacement and the removal below starts from zero.
        RecordOpens opens(RecordPath().parent_path());
        // Same product code with a different payload, so this replaces the installed product.
        ASSERT_EQ(Install(BuildPackage({{"bin/run", "run 2", 0755}})), platform::ERROR_SUCCESS);
        EXPECT_EQ(opens.Counted(), once) << "while replacing the product";
    }
    RecordOpens opens(RecordPath().parent_path());

    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);

    EXPECT_EQ(opens.Counted(), once) << "while removing the product";
}

// The removal of kProductCode, in a child process killed with SIGKILL at a point of the removal:
// when the installer sends its progress report number killAt, or, for killAt 0, once the
// removal can no longer be cancelled, before a moved file is deleted.
class KilledRemoval : public PackageTest {
protected:
    // The installer's state folder under the sandbox machine, where the journal is written.
    fs::path StateFolder() const {
        return fs::path(sandbox.Machine().string()) / "var/lib/quarn-setup";
    }
    fs::path Journal() const { return StateFolder() / "removal-journal.json"; }

    // Forks; the child runs KillAt, which never returns, and the parent requires it to have died
    // by SIGKILL; an exit code from 1 to 5 fails here with the status shown.
    void RemoveKilledAt(int killAt) {
        const pid_t child = fork();
        if (child == 0) KillAt(killAt);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the removal was not killed: " << status;
    }

    // The files moved aside under hidden names that are still there.
    std::vector<std::string> Hidden() const {
        std::vector<std::string> hidden;
        // Checked first because recursive_directory_iterator throws on a missing folder.
        if (!fs::exists(Root() / "opt")) return hidden;
        for (const auto& entry : fs::recursive_directory_iterator(Root() / "opt")) {
            // Any entry under opt whose name contains ".quarn-" counts as a file moved aside.
            if (entry.path().filename().string().find(".quarn-") != std::string::npos) {
                hidden.push_back(entry.path().string());
            }
        }
        return hidden;
    }

private:
    [[noreturn]] void KillAt(int killAt) {
        // The recorder kills the child from inside the installer when message killAt is sent;
        // _exit(1) is reached only if the removal ended before that message.
        if (killAt > 0) {
            recorder.Clear();
            recorder.cancelAt = killAt;
            recorder.atCancel = [] { raise(SIGKILL); };
            installer.ConfigureProductAbsent(kProductCode, recorder);
            // _exit skips the atexit handlers and static destructors copied from the test process.
            _exit(1);
        }
        // For killAt 0 the removal is driven step by step, so the kill falls right after Commit
        // and before any moved file is deleted.
        packages::ProductRecord record;
        packages::ProductDatabase(StateFolder().string()).Read(kProductCode, record);
        const packages::RemovalJournal journal(StateFolder().string());
        packages::RemovalTransaction removal(journal);
        if (!removal.Begin(kProductCode, record.files, record.folders)) _exit(2);
        for (std::size_t i = 0; i < record.files.size(); ++i) {
            // Every recorded file is moved aside before the commit.
            if (!removal.MoveAside(i)) _exit(3);
        }
        if (!removal.Commit()) _exit(4);
        // After the commit only deletions remain, so the next run must finish rather than undo.
        raise(SIGKILL);
        _exit(5);
    }
};

// What the test runs after the killed removal.
enum class Next { Removal, Installation };

struct KillCase {
    const char* name;
    // Progress message at which the child dies, or 0 for after the commit.
    int killAt;
    Next next;

    friend std::ostream& operator<<(std::ostream& out, const KillCase& row) {
        return out << row.name;
    }
};

class RemovalKilled : public KilledRemoval, public ::testing::WithParamInterface<KillCase> {};

TEST_P(RemovalKilled, IsFinishedOrUndoneByTheNextRun) {
    const auto& row = GetParam();
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);

    RemoveKilledAt(row.killAt);

    // Checks the kill came after at least one file had been moved aside.
    ASSERT_FALSE(Hidden().empty()) << "killed before any file was moved aside";
    ASSERT_TRUE(fs::exists(Journal()));
    recorder.Clear();
    if (row.next == Next::Removal) {
        // Whether the killed removal was undone or finished, the next removal ends with opt and
        // the record gone.
        EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
                  platform::ERROR_SUCCESS);
        EXPECT_FALSE(fs::exists(Root() / "opt"));
        EXPECT_FALSE(fs::exists(RecordPath()));
    } else {
        // A smaller payload: the tree below must hold exactly these files, so leftovers of the old
        // product such as lib/two.so and share must be gone.
        const std::vector<PayloadFile> next = {{"bin/run", "run 2", 0755}, {"lib/one.so", "one"}};
        EXPECT_EQ(Install(BuildPackage(next)), platform::ERROR_SUCCESS);
        EXPECT_EQ(Snapshot(InstallDir()), (Tree{{"bin", "dir"},
                                                {"bin/run", "755 run 2"},
                                                {"lib", "dir"},
                                                {"lib/one.so", "644 one"}}));
        EXPECT_EQ(ReadRecord(RecordPath()).files, InstalledPaths(next));
    }
    // No hidden file and no journal are left by the run that followed.
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Journal()));
    // An undone removal left the product whole, so the run that followed found it as installed.
    if (row.killAt > 0 && row.next == Next::Removal) {
        // Four resets, as for a full removal, show the product was found whole; after a commit the
        // files were already gone, so no count is checked there.
        EXPECT_EQ(recorder.ResetTotal(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, RemovalKilled,
    ::testing::Values(KillCase{"WhileMovingThenRemoval", 4, Next::Removal},
                      KillCase{"WhileMovingThenInstallation", 4, Next::Installation},
                      KillCase{"OnceCommittedThenRemoval", 0, Next::Removal},
                      KillCase{"OnceCommittedThenInstallation", 0, Next::Installation}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(KilledRemoval, AnUndoneRemovalLeavesTheProductAsItWas) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    const Tree installed = Snapshot(Root() / "opt");
    const std::string record = ReadFile(RecordPath().string());
    // Killed at message 4, while files are being moved aside.
    RemoveKilledAt(4);
    ASSERT_FALSE(Hidden().empty());

    // Another product's installation puts it back before it changes anything.
    ASSERT_EQ(Install(BuildPackage({{"other/x", "x"}}, Product(kOtherCode))),
              platform::ERROR_SUCCESS);
    // Removing the other product again leaves only what this test checks: the killed product's
    // state.
    ASSERT_EQ(installer.ConfigureProductAbsent(kOtherCode, recorder), platform::ERROR_SUCCESS);

    // Tree, modes and record are exactly as installed, before the killed removal began.
    EXPECT_EQ(Snapshot(Root() / "opt"), installed);
    EXPECT_EQ(ReadFile(RecordPath().string()), record);
    EXPECT_FALSE(fs::exists(Journal()));
}

// Files it cannot account for: nothing more changes, and no run reports success over them.
TEST_F(KilledRemoval, WhatCannotBePutBackStopsEveryRun) {
    ASSERT_EQ(Install(BuildPackage(kFiles)), platform::ERROR_SUCCESS);
    RemoveKilledAt(4);
    // By message 4 bin/run had been moved aside.
    ASSERT_FALSE(fs::exists(InstallDir() / "bin/run"));
    // A new file where a moved one was: putting that back would lose one of them.
    std::ofstream(InstallDir() / "bin/run") << "new";

    // Both a removal and another product's installation refuse to run, and the error text names
    // the journal so it can be found.
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              platform::ERROR_INSTALL_FAILURE);
    EXPECT_EQ(Install(BuildPackage({{"a", "a"}}, Product(kOtherCode))),
              platform::ERROR_INSTALL_FAILURE);
    EXPECT_NE(installer.LastErrorText().find(Journal().string()), std::string::npos)
        << installer.LastErrorText();

    // The new file is not overwritten by the moved one.
    EXPECT_EQ(ReadFile((InstallDir() / "bin/run").string()), "new");
    EXPECT_TRUE(fs::exists(Journal()));
    EXPECT_TRUE(fs::exists(RecordPath()));
    // The refused installation wrote no record.
    EXPECT_FALSE(fs::exists(RecordPath(kOtherCode)));
    // What could go back did; the one that could not stays aside.
    EXPECT_EQ(ReadFile((InstallDir() / "lib/one.so").string()), "one");
    const std::vector<std::string> hidden = Hidden();
    ASSERT_EQ(hidden.size(), 1u);
    // The one hidden file left is bin/run's: a dot, the original name, then ".quarn-".
    EXPECT_TRUE(fs::path(hidden[0]).filename().string().starts_with(".run.quarn-")) << hidden[0];
}

// Written by someone else: it names no hidden file beside its original, so nothing it names is
// moved or deleted.
TEST_F(KilledRemoval, AJournalNotOfOurMakingIsNotFollowed) {
    const fs::path victim = Root() / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_directories(StateFolder());
    // Marked committed, with one move whose second path is the victim, which is not a hidden name
    // beside the first path.
    const nlohmann::json journal = {{"ProductCode", kProductCode},
                                    {"Committed", true},
                                    {"Moves", nlohmann::json::array({nlohmann::json::array(
                                                  {(Root() / "x").string(), victim.string()})})},
                                    {"Folders", nlohmann::json::array()}};
    std::ofstream(Journal()) << journal.dump();

    // Refused: nothing it names is moved or deleted, and the journal stays where it is.
    EXPECT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder),
              platform::ERROR_INSTALL_FAILURE);

    EXPECT_EQ(ReadFile(victim.string()), "keep");
    EXPECT_TRUE(fs::exists(Journal()));
}

using PackageRelatedProducts = PackageTest;

// A setup asks about forty upgrade codes in a row: the records are read for the first question, and
// again only once a record has come, gone or changed.
TEST_F(PackageRelatedProducts, ReadsTheRecordsOnceForQuestionsInARowAndAgainAfterAChange) {
    ASSERT_EQ(Install(BuildPackage({{"a", "a"}})), platform::ERROR_SUCCESS);
    // Watching starts after the installation, so only lookups are counted.
    RecordOpens opens(RecordPath().parent_path());
    std::string code;
    for (int question = 0; question < 40; ++question) {
        // 40 bytes holds the 38 characters of the formatted code and its NUL.
        char upgradeCode[40];
        // Forty distinct codes from the question number, none of them the installed product's.
        std::snprintf(upgradeCode, sizeof upgradeCode, "{%08X-0000-0000-0000-000000000000}",
                      question);
        EXPECT_EQ(installer.EnumRelatedProducts(upgradeCode, 0, code),
                  platform::ERROR_NO_MORE_ITEMS);
    }
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_SUCCESS);
    // Over forty-one questions the single record was opened once.
    EXPECT_EQ(opens.Counted(),
              (std::map<std::string, int>{{std::string(kProductCode) + ".json", 1}}));

    // A separate installer object, so the first one learns of the new record only from the disk.
    packages::PackageInstaller another;
    another.SetPublisherJudge(MachinePublisherJudge());
    ASSERT_EQ(another.InstallProduct(
                  {BuildPackage({{"b", "b"}}, Product(kOtherCode)).string(), {}, {}}, recorder),
              0u);
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_SUCCESS);
    // The listing now puts the new product at index 0, ahead of kProductCode.
    EXPECT_EQ(code, kOtherCode);

    // Written in place, as an editor might.
    const std::string record = ReadFile(RecordPath(kOtherCode).string());
    // Rewrites the same file with half its text, which no longer parses, so kOtherCode drops out
    // and kProductCode is first again.
    std::ofstream(RecordPath(kOtherCode), std::ios::trunc) << record.substr(0, record.size() / 2);
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, kProductCode);
}

TEST_F(PackageRelatedProducts, ListsProductsOfAnUpgradeCodeByProductCode) {
    const std::string second = "{0A000000-0000-0000-0000-000000000001}";
    const std::string unrelated = "{00000000-0000-0000-0000-000000000009}";
    ASSERT_EQ(Install(BuildPackage({{"a", "a"}})), platform::ERROR_SUCCESS);
    ASSERT_EQ(Install(BuildPackage({{"b", "b"}}, Product(second))), platform::ERROR_SUCCESS);
    pack::ProductDescription other = Product(unrelated);
    // A product with an unrelated upgrade code must not appear in kUpgradeCode's listing.
    other.upgradeCode = "{FFFFFFFF-0000-0000-0000-000000000000}";
    ASSERT_EQ(Install(BuildPackage({{"c", "c"}}, other)), platform::ERROR_SUCCESS);

    std::string code;
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 0, code), platform::ERROR_SUCCESS);
    // Listed by product code: second sorts ahead of kProductCode.
    EXPECT_EQ(code, second);
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 1, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, kProductCode);
    // Only two products share kUpgradeCode, so index 2 is past the end.
    EXPECT_EQ(installer.EnumRelatedProducts(kUpgradeCode, 2, code), platform::ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(installer.EnumRelatedProducts("{0d7d18ec-72fe-47cf-871c-ec735e027788}", 1, code),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(installer.EnumRelatedProducts(other.upgradeCode, 0, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, unrelated);
    // An upgrade code no product has yields no items at index 0.
    EXPECT_EQ(installer.EnumRelatedProducts("{99999999-0000-0000-0000-000000000000}", 0, code),
              platform::ERROR_NO_MORE_ITEMS);

    // The records are the machine's: another installer object sees them too.
    packages::PackageInstaller again;
    // A fresh object with no publisher judge set lists the same products in the same order.
    EXPECT_EQ(again.EnumRelatedProducts(kUpgradeCode, 1, code), platform::ERROR_SUCCESS);
    EXPECT_EQ(code, kProductCode);
}

}  // namespace
