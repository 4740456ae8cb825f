// The real utility's --uninstall, renamed to setup file names, taking away what real runs against a
// development portal installed.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "install/path_within.h"
#include "install/upgrade_codes.h"
#include "platform/linux/linux_processes.h"
#include "resources/setup_version.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/sandbox.h"
#include "support/side_packages.h"
#include "support/test_publisher.h"

using namespace install;

namespace fs = boost::filesystem;
using Json = nlohmann::json;

namespace {

// The host's key in the development portal's data, which maps it to the host's files; it is also
// part of the host's setup file name.
const std::string kCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
// Product codes of the usual host and guest packages. Each side's installer record is named after
// its code, the outcome reports it, and the log line 'Uninstalling <code>: <status>' carries it.
const std::string kHostCode = "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}";
const std::string kGuestCode = "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}";
// The desktop entry the guest's install adds; mimeapps.list then names it for
// x-scheme-handler/qrc, as SchemeDefault checks.
const std::string kEntryName = "quarn-qrc-handler.desktop";
// Shown and logged when a program in the guest's folder keeps the removal from going on; see
// AProgramItMayNotEndStopsTheRemoval.
const std::string kBlocked =
    "An instance of Quarn Guest is already running. Please close it manually and try again.";

enum class Side { Host, Guest };
// What the file name asks for: one side, or none.
enum class Name { Host, Guest, Plain };

// Lower-case side names, used in folder paths, package names and the outcome's side field.
const char* SideName(Side side) {
    return side == Side::Host ? "host" : "guest";
}

// Every line of the output, each one JSON object; fails the test on any other line.
std::vector<Json> JsonLines(const std::string& output) {
    std::vector<Json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        const auto parsed = Json::parse(line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
        lines.push_back(parsed);
    }
    return lines;
}

// value() with a default skips lines that lack type or text instead of throwing; only lines of
// type text are kept, in output order.
std::vector<std::string> TextLines(const std::vector<Json>& lines) {
    std::vector<std::string> texts;
    for (const Json& line : lines) {
        if (line.value("type", "") == "text") texts.push_back(line.value("text", ""));
    }
    return texts;
}

// One trailing line feed is dropped before the search, so "a\nb\n" gives "b"; output without a
// line feed is returned whole.
std::string LastLine(std::string output) {
    if (output.ends_with('\n')) output.pop_back();
    const std::size_t feed = output.rfind('\n');
    return feed == std::string::npos ? output : output.substr(feed + 1);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every file and folder below root with its size, to show that nothing changed.
std::map<std::string, std::uintmax_t> Listing(const fs::path& root) {
    std::map<std::string, std::uintmax_t> listing;
    for (fs::recursive_directory_iterator at(root), end; at != end; ++at) {
        listing[fs::relative(at->path(), root).string()] =
            fs::is_regular_file(at->path()) ? fs::file_size(at->path()) : 0;
    }
    return listing;
}

class UninstallRun : public ::testing::Test {
protected:
    // Every test gets its own home, a portal that knows the host code, and both side packages
    // built, so Install works for either side with nothing more.
    void SetUp() override {
        sandbox.UseOwnHome();
        PortalData data;
        data.hosts[kCode] = {"enrol-7", "/files/host.msi", "/files/host.mst"};
        portal = std::make_unique<DevPortal>(pki, data);
        BuildPackage(Side::Host);
        BuildPackage(Side::Guest);
    }

    // Host programs started by Install would outlive the test, so both searches are killed: by
    // executable name within the host's folder, and by where a program runs from.
    void TearDown() override {
        for (const pid_t host : HostsRunning()) kill(host, SIGKILL);
        for (const pid_t program : FolderPrograms(Side::Host)) kill(program, SIGKILL);
    }

    fs::path Folder(Side side) const { return sandbox.Machine() / "opt/quarn" / SideName(side); }
    fs::path Record(Side side) const {
        const std::string& code = side == Side::Host ? kHostCode : kGuestCode;
        return sandbox.Machine() / "var/lib/quarn-setup/products" / (code + ".json");
    }
    fs::path Entry() const { return sandbox.Machine() / "usr/share/applications" / kEntryName; }
    fs::path Defaults() const { return sandbox.Machine() / "etc/xdg/mimeapps.list"; }
    // Calls the global Installed with the first upgrade code of the side's table, the one the
    // usual packages carry.
    static bool Installed(Side side) {
        return ::Installed(side == Side::Host ? HostUpgradeCodes[0] : GuestUpgradeCodes[0]);
    }

    // The host program is a real program, so that a search by its name finds it once the host run
    // has started it; the guest program is never started by a run.
    void BuildPackage(Side side) {
        // The host gets the idle program's contents so it keeps running; the guest's script only
        // echoes its arguments and ends.
        const std::string script =
            side == Side::Host ? ReadFile(QUARN_IDLE_PROGRAM_PATH) : "#!/bin/sh\necho \"$@\"\n";
        WriteSidePackage({SideName(side), side == Side::Host ? "qhstw32.exe" : "qgstw32.exe",
                          script, Folder(side)},
                         sandbox.Root(), portal->FilesFolder(), publisher);
    }

    // The host package of another generation: codes and version, each empty for the usual one.
    void BuildHost(const std::string& productCode, const std::string& upgradeCode,
                   const std::string& version) {
        WriteSidePackage({"host", "qhstw32.exe", ReadFile(QUARN_IDLE_PROGRAM_PATH),
                          Folder(Side::Host), productCode, upgradeCode, version},
                         sandbox.Root(), portal->FilesFolder(), publisher);
    }

    // A guest of 20,000 files, so that its removal runs long enough for a signal to land in its
    // middle.
    void BuildGuestOfManyFiles() {
        // Files f00000 to f19999, each holding its own name, go into the guest's payload before
        // BuildPackage packs it.
        const fs::path data = sandbox.Root() / "payload-guest" / "data";
        fs::create_directories(data);
        for (int i = 0; i < 20000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%05d", i);
            std::ofstream((data / name).string()) << name;
        }
        BuildPackage(Side::Guest);
    }

    // The host programs that run from the host's folder; a program that has ended counts no more.
    std::vector<pid_t> HostsRunning() const {
        const platform::LinuxProcesses processes;
        std::vector<pid_t> running;
        // A failed search counts as none found. A process counts only when its executable path can
        // be read and lies within the host's folder, which leaves out programs of the same name
        // started elsewhere.
        for (const pid_t process :
             processes.FindByExecutableName("qhstw32.exe").value_or(std::vector<pid_t>{})) {
            std::string program;
            if (processes.ExecutablePath(process, program) == 0 &&
                IsWithin(program, Folder(Side::Host).string())) {
                running.push_back(process);
            }
        }
        return running;
    }

    // Every program that runs from the side's folder, found by where its file lies, so that one
    // left running from a file renamed aside counts too.
    std::vector<pid_t> FolderPrograms(Side side) const {
        std::vector<pid_t> running;
        // A failed search gives an empty list; only the process ids are kept, for TearDown to kill
        // and tests to count.
        const auto found = platform::LinuxProcesses().FindRunningFrom(Folder(side).string());
        for (const platform::RunningProgram& program :
             found.value_or(std::vector<platform::RunningProgram>{})) {
            running.push_back(program.process);
        }
        return running;
    }

    // The name decides the side. Host names carry the portal address and the host code, guest
    // names carry the address only, and the plain name asks for no side.
    std::string SetupFileName(Name name) const {
        switch (name) {
            case Name::Host:
                return "host," + portal->Address() + "," + kCode + ".exe";
            case Name::Guest:
                return "guest," + portal->Address() + ".exe";
            case Name::Plain:
                return "QuarnSetup";
        }
        return "";
    }

    // A copy of the utility under the name, as an administrator would run it.
    fs::path Program(Name name) const {
        const fs::path bin = sandbox.Root() / "bin";
        fs::create_directories(bin);
        // Copied once: rewriting a program that has only just ended can still find it busy.
        const fs::path program = bin / SetupFileName(name);
        if (!fs::exists(program)) fs::copy_file(QUARN_SETUP_PATH, program);
        return program;
    }

    ChildResult Setup(Name name, ChildOptions options) const {
        return RunChild(Program(name).string(), options);
    }

    // A whole run of the side, as a deployment makes it.
    void Install(Side side) {
        const Name name = side == Side::Host ? Name::Host : Name::Guest;
        // --accept-license skips the licence question and --json makes the output JSON lines; any
        // exit but 0 fails the test with both outputs shown.
        const auto run = Setup(name, {.arguments = {"--accept-license", "--json"}});
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        if (side == Side::Host) {
            // The host run starts its program, so the check retries through Eventually until one
            // is found within the host's folder.
            ASSERT_TRUE(Eventually([&] { return !HostsRunning().empty(); }))
                << "the host program did not start";
        }
    }

    // The default answers yes up front and asks for JSON, so no prompt waits on input.
    ChildResult Uninstall(Name name, ChildOptions options = {
                                         .arguments = {"--uninstall", "--yes", "--json"}}) const {
        return Setup(name, std::move(options));
    }

    // One entry of the outcome's removed list, as the usual packages describe it: version 2.0.0
    // and the side's folder.
    Json Removed(Side side) const {
        return {{"side", SideName(side)},
                {"product_code", side == Side::Host ? kHostCode : kGuestCode},
                {"product_name", std::string("Quarn ") + SideName(side)},
                {"product_version", "2.0.0"},
                {"install_folder", Folder(side).string()}};
    }

    // The exact last line expected of an uninstall run. succeeded follows the status, so
    // Outcome(5, true, {}) reads as failed, cancelled and nothing removed.
    Json Outcome(int status, bool cancelled, const std::vector<Side>& removed) const {
        Json sides = Json::array();
        for (const Side side : removed) sides.push_back(Removed(side));
        return {{"type", "outcome"},
                {"action", "uninstall"},
                {"version", resources::SetupVersion()},
                {"exit_status", status},
                {"succeeded", status == 0},
                {"cancelled", cancelled},
                {"removed", sides},
                {"log_file", (sandbox.Root() / "QuarnSetup.log").string()}};
    }

    // Everything of the product is still there, exactly as the run left it.
    struct Kept {
        std::map<std::string, std::uintmax_t> folder;
        std::string record;
        std::string profile;
        std::string entry;
    };
    // Captured after an install; the host has no desktop entry, so its entry stays empty.
    Kept Keep(Side side) const {
        return {Listing(Folder(side)), ReadFile(Record(side)),
                ReadFile(Folder(side) / "comprof.xml"),
                side == Side::Guest ? ReadFile(Entry()) : ""};
    }
    // Compares with what Keep captured: still installed by upgrade code, the same listing, the
    // same record and profile byte for byte, and for the guest the same desktop entry.
    void ExpectKept(Side side, const Kept& kept) const {
        EXPECT_TRUE(Installed(side));
        EXPECT_EQ(Listing(Folder(side)), kept.folder);
        EXPECT_EQ(ReadFile(Record(side)), kept.record);
        EXPECT_EQ(ReadFile(Folder(side) / "comprof.xml"), kept.profile);
        if (side == Side::Guest) {
            EXPECT_EQ(ReadFile(Entry()), kept.entry);
        }
    }

    // Gone means not installed, no record and no folder. For the host, no program is left in its
    // folder; for the guest, no desktop entry and no scheme default remain.
    void ExpectGone(Side side) const {
        EXPECT_FALSE(Installed(side));
        EXPECT_FALSE(fs::exists(Record(side)));
        EXPECT_FALSE(fs::exists(Folder(side))) << "profile files or the folder stayed behind";
        if (side == Side::Host) {
            // At once, without waiting: the removal itself waits for the program's end.
            EXPECT_EQ(HostsRunning(), std::vector<pid_t>{}) << "a host program was left running";
        } else {
            EXPECT_FALSE(fs::exists(Entry()));
            // A missing defaults file reads as empty, which also counts as the scheme being gone.
            EXPECT_EQ(ReadFileIfPresent(Defaults()).find("x-scheme-handler/qrc"), std::string::npos)
                << ReadFileIfPresent(Defaults());
        }
    }

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    std::unique_ptr<DevPortal> portal;
};

// One whole-removal case: the sides installed first and in what order, the name the setup runs
// under, and what must go.
struct WholeCase {
    const char* name;
    std::vector<Side> installed;
    Name runAs;
    std::vector<Side> removed;  // in the records' order, host first
    const char* said;           // a line the removal shows; empty for none in particular

    friend std::ostream& operator<<(std::ostream& out, const WholeCase& row) {
        return out << row.name;
    }
};

class WholeUninstall : public UninstallRun, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeUninstall, RemovesWhatTheNameAsksForAndSaysSoInJson) {
    const auto& row = GetParam();
    // Sides are installed in the row's order; PlainNameRemovesBoth installs the guest first, yet
    // expects the host first in removed.
    for (const Side side : row.installed) Install(side);

    const auto run = Uninstall(row.runAs);

    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    // The last line must equal the whole outcome, compared as JSON values.
    EXPECT_EQ(lines.back(), Outcome(0, false, row.removed));
    // The outcome's keys come in a fixed order, the action right after the type.
    EXPECT_TRUE(LastLine(run.output).starts_with(R"({"type":"outcome","action":"uninstall",)"))
        << run.output;
    const auto texts = TextLines(lines);
    // When said is empty, no particular line is looked for.
    if (*row.said != '\0') {
        EXPECT_TRUE(Contains(texts, row.said)) << ::testing::PrintToString(texts);
    }
    const auto log = sandbox.LogLines();
    for (const Side side : {Side::Host, Side::Guest}) {
        // A count above zero is membership in the row's lists.
        const bool removed = std::count(row.removed.begin(), row.removed.end(), side) > 0;
        const bool installed = std::count(row.installed.begin(), row.installed.end(), side) > 0;
        // The header in the shown lines, and the 'Uninstalling <code>: 0' line in the log, must
        // appear exactly when the side is removed.
        const std::string header = "Removing Quarn " + std::string(SideName(side)) +
                                   " 2.0.0 from " + Folder(side).string() + "...";
        EXPECT_EQ(Contains(texts, header), removed) << ::testing::PrintToString(texts);
        const std::string line =
            "Uninstalling " + (side == Side::Host ? kHostCode : kGuestCode) + ": 0";
        EXPECT_EQ(Contains(log, line), removed) << ::testing::PrintToString(log);
        if (removed) {
            ExpectGone(side);
        } else if (installed) {
            EXPECT_TRUE(Installed(side));
            EXPECT_TRUE(fs::exists(Folder(side) / "comprof.xml"));
        }
    }
    // What a deployment asks next.
    EXPECT_EQ(Setup(row.runAs, {.arguments = {"--status"}}).exitCode, 1);
}

// The cases cover one side alone, both sides under the plain name, the host name with both
// installed, and names asking for a side that is not there, each with its own message.
INSTANTIATE_TEST_SUITE_P(
    Runs, WholeUninstall,
    ::testing::Values(
        WholeCase{
            "Guest", {Side::Guest}, Name::Guest, {Side::Guest}, "Unregistering URI scheme..."},
        WholeCase{"HostWithItsProgramRunning",
                  {Side::Host},
                  Name::Host,
                  {Side::Host},
                  "Ending running programs..."},
        WholeCase{"PlainNameRemovesBoth",
                  {Side::Guest, Side::Host},
                  Name::Plain,
                  {Side::Host, Side::Guest},
                  ""},
        WholeCase{
            "HostNameLeavesTheGuest", {Side::Guest, Side::Host}, Name::Host, {Side::Host}, ""},
        WholeCase{"OnlyTheOtherSide",
                  {Side::Guest},
                  Name::Host,
                  {},
                  "Quarn Host is not installed on this machine; nothing to remove."},
        WholeCase{"NothingForAGuest",
                  {},
                  Name::Guest,
                  {},
                  "Quarn Guest is not installed on this machine; nothing to remove."},
        WholeCase{
            "NothingAtAll",
            {},
            Name::Plain,
            {},
            "No Quarn Remote Control product is installed on this machine; nothing to remove."}),
    [](const auto& test) { return std::string(test.param.name); });

// A record that cannot be read may be anybody's, even another product's: it is named, nothing of
// it goes, and the removal goes on to its end.
struct UnreadableCase {
    const char* name;
    // Turns the given path into the kind of unreadable record the case is named for.
    std::function<void(const fs::path& record)> make;

    friend std::ostream& operator<<(std::ostream& out, const UnreadableCase& row) {
        return out << row.name;
    }
};

class UnreadableRecord : public UninstallRun,
                         public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableRecord, IsReportedAndLeftAlone) {
    // A file named by a code neither side uses, in the products folder; no product is installed
    // here, the packages are only built in SetUp.
    const fs::path damaged =
        Record(Side::Host).parent_path() / "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}.json";
    fs::create_directories(damaged.parent_path());
    GetParam().make(damaged);
    const auto before = Listing(damaged.parent_path());

    // The plain name asks for both sides, so the damaged record is met while looking for either.
    const auto run = Uninstall(Name::Plain);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Outcome(0, false, {}));
    EXPECT_EQ(
        TextLines(lines),
        (std::vector<std::string>{
            "The installer's record {0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}.json is damaged; it is "
            "left alone.",
            "No Quarn Remote Control product is installed on this machine; nothing to remove."}));
    // The whole products folder is unchanged, the damaged entry included.
    EXPECT_EQ(Listing(damaged.parent_path()), before);
}

// The kinds are JSON cut off in the middle, a folder, a FIFO, and a link to /dev/zero, which never
// ends when read.
INSTANTIATE_TEST_SUITE_P(
    Records, UnreadableRecord,
    ::testing::Values(
        UnreadableCase{
            "CutShort",
            [](const fs::path& record) { std::ofstream(record.string()) << "{\"ProductCode\": "; }},
        UnreadableCase{"Folder",
                       [](const fs::path& record) { fs::create_directories(record / "inside"); }},
        UnreadableCase{"Fifo",
                       [](const fs::path& record) { ASSERT_EQ(mkfifo(record.c_str(), 0644), 0); }},
        UnreadableCase{"LinkToDevZero",
                       [](const fs::path& record) { fs::create_symlink("/dev/zero", record); }}),
    [](const auto& test) { return std::string(test.param.name); });

// A record that claims to be the host's but names the root as its folder and a file elsewhere: its
// removal would take the file and end every host program of the machine. Nothing of it goes, and
// the host may still be installed, so the removal does not succeed.
TEST_F(UninstallRun, ADamagedRecordOfTheSideIsRefused) {
    // A decoy file, and a running program named like the host's in a folder of its own, are what
    // the damaged record would reach.
    const fs::path decoy = sandbox.Root() / "decoy.txt";
    std::ofstream(decoy.string()) << "not the host's";
    // The record is shaped like the host's, with the host's code and first upgrade code, but it
    // has the root as its install folder and the decoy as its only file.
    const Json record = {{"ProductCode", kHostCode},    {"UpgradeCode", HostUpgradeCodes[0]},
                         {"ProductName", "Quarn Host"}, {"ProductVersion", "2.0.0"},
                         {"InstallFolder", "/"},        {"InstalledAt", "2026-01-01T00:00:00Z"},
                         {"Files", {decoy.string()}},   {"Folders", Json::array()}};
    fs::create_directories(Record(Side::Host).parent_path());
    std::ofstream(Record(Side::Host).string()) << record.dump();
    FakeProgram elsewhere(sandbox.Root() / "elsewhere", "qhstw32.exe");
    // The program must be running before the run, or LeftRunning would prove nothing.
    ASSERT_TRUE(elsewhere.Started());

    const auto run = Uninstall(Name::Host);

    // Exit 1 with nothing removed: the refusal counts as a failure, not as nothing to do.
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Outcome(1, false, {}));
    const std::string name = kHostCode + ".json";
    EXPECT_EQ(TextLines(lines),
              (std::vector<std::string>{
                  "The installer's record " + name + " is damaged; it is left alone.",
                  "Quarn Host cannot be removed: its installer record " + name +
                      " is damaged (its install folder is not an absolute folder of its "
                      "own (a system folder, say))."}));
    EXPECT_EQ(ReadFile(decoy), "not the host's");
    EXPECT_EQ(ReadFile(Record(Side::Host)), record.dump());
    EXPECT_TRUE(elsewhere.LeftRunning());
    // The guest's name does not ask for the host, and has nothing to refuse.
    EXPECT_EQ(Uninstall(Name::Guest).exitCode, 0);
}

// Whoever can edit a record chooses the product's name: a line feed in it would add a line of its
// own to the log and to the run's lines, and the rest would act on whoever reads them.
TEST_F(UninstallRun, ANameFromTheRecordShowsEscapedInTheLogAndTheLines) {
    Install(Side::Guest);
    const std::string name =
        "Quarn\nOK\x1b]0;owned\x07\xc2\x9b"
        "2J\xe2\x80\xae"
        "tseuG";
    const std::string shown = "Quarn\\nOK\\x1b]0;owned\\x07\\u009b2J\\u202etseuG";
    Json record = Json::parse(ReadFile(Record(Side::Guest)));
    record["ProductName"] = name;
    // The record is rewritten whole with trunc, so only the name differs from what the install
    // wrote.
    std::ofstream(Record(Side::Guest).string(), std::ios::trunc) << record.dump(2) << "\n";

    const auto run = Uninstall(Name::Guest);

    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string header =
        "Removing " + shown + " 2.0.0 from " + Folder(Side::Guest).string() + "...";
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(TextLines(lines), header)) << run.output;
    // The outcome's JSON carries the name escaped, so parsing gives back the raw name exactly.
    EXPECT_EQ(lines.back().at("removed").at(0).value("product_name", ""), name);
    const std::string log = sandbox.LogFile();
    EXPECT_TRUE(Contains(sandbox.LogLines(), header)) << log;
    // Neither the run's output nor the log may hold any of the raw control bytes, and that
    // includes the JSON lines.
    for (const std::string& output : {run.output, log}) {
        for (const std::string part : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
            EXPECT_EQ(output.find(part), std::string::npos) << output;
        }
    }
}

// takenBy names the program that took over the scheme; an empty string means the default still
// names the guest's entry.
struct DefaultCase {
    const char* name;
    const char* takenBy;  // the program that made itself the default since; empty: still ours

    friend std::ostream& operator<<(std::ostream& out, const DefaultCase& row) {
        return out << row.name;
    }
};

class SchemeDefault : public UninstallRun, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(SchemeDefault, GoesOnlyWhileItIsStillOurs) {
    const auto& row = GetParam();
    Install(Side::Guest);
    // The install must have made the guest's entry the scheme's default, or the case proves
    // nothing.
    const std::string before = ReadFile(Defaults());
    ASSERT_NE(before.find("x-scheme-handler/qrc=" + kEntryName), std::string::npos) << before;
    const std::string taken =
        "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/qrc=" +
        std::string(row.takenBy) + "\n";
    // The whole file is replaced, so after the removal it must read back byte for byte.
    if (*row.takenBy != '\0') std::ofstream(Defaults().string()) << taken;

    ASSERT_EQ(Uninstall(Name::Guest).exitCode, 0);

    // The entry goes either way; only the default depends on who holds it.
    EXPECT_FALSE(fs::exists(Entry()));
    if (*row.takenBy != '\0') {
        EXPECT_EQ(ReadFile(Defaults()), taken);
    } else {
        EXPECT_EQ(ReadFile(Defaults()).find("x-scheme-handler/qrc"), std::string::npos)
            << ReadFile(Defaults());
    }
}

INSTANTIATE_TEST_SUITE_P(Defaults, SchemeDefault,
                         ::testing::Values(DefaultCase{"Ours", ""},
                                           DefaultCase{"TakenOver", "other-client.desktop"}),
                         [](const auto& test) { return std::string(test.param.name); });

// input is fed to the setup's standard input; status is the exit expected.
struct AnswerCase {
    const char* name;
    const char* input;
    int status;

    friend std::ostream& operator<<(std::ostream& out, const AnswerCase& row) {
        return out << row.name;
    }
};

class Confirmation : public UninstallRun, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Confirmation, OnlyYesRemovesAndEverythingElseLeavesItAsItWas) {
    const auto& row = GetParam();
    Install(Side::Guest);
    const Kept kept = Keep(Side::Guest);
    const std::string installLog = sandbox.LogFile();

    // Without --yes the setup asks, and the answer comes from input.
    const auto run = Uninstall(Name::Guest, {.arguments = {"--uninstall"}, .input = row.input});

    EXPECT_EQ(run.exitCode, row.status) << run.output << run.errors;
    // The list of what goes, the prompt and a line feed after it come first, whatever the answer.
    EXPECT_TRUE(run.output.starts_with("This removes from this machine:\n  Quarn guest 2.0.0 (" +
                                       kGuestCode + ") in " + Folder(Side::Guest).string() +
                                       "\nRemove it? [y/N] \n"))
        << run.output;
    // Status 2 is a declined removal: nothing changes, and the log file stays as the install left
    // it.
    if (row.status == 2) {
        EXPECT_TRUE(run.output.ends_with("\nNothing was removed.\n")) << run.output;
        ExpectKept(Side::Guest, kept);
        EXPECT_EQ(sandbox.LogFile(), installLog) << "a declined removal started anyway";
        return;
    }
    ExpectGone(Side::Guest);
    // An accepted removal shows plain progress lines, and no JSON, since --json was not given.
    EXPECT_NE(run.output.find("\nRemoving the product...\nOK\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("{\""), std::string::npos) << "JSON without --json";
}

// 'yes' and 'Y' accept; 'no', an empty line and end of input all decline with status 2.
INSTANTIATE_TEST_SUITE_P(Answers, Confirmation,
                         ::testing::Values(AnswerCase{"Yes", "yes\n", 0}, AnswerCase{"Y", "Y\n", 0},
                                           AnswerCase{"No", "no\n", 2},
                                           AnswerCase{"EmptyLine", "\n", 2},
                                           AnswerCase{"EndOfInput", "", 2}),
                         [](const auto& test) { return std::string(test.param.name); });

// A guest of many files, so that its removal runs long enough for a signal to land in the middle of
// it, once the first file has been moved aside.
TEST_F(UninstallRun, TerminateDuringTheRemovalLeavesTheProductAsItWas) {
    BuildGuestOfManyFiles();
    Install(Side::Guest);
    const Kept kept = Keep(Side::Guest);
    // The first payload file; once it is gone from its place, the removal has started moving files
    // aside.
    const fs::path first = Folder(Side::Guest) / "data/f00000";
    ASSERT_TRUE(fs::exists(first));
    bool caughtInTheMiddle = false;
    std::thread terminator;

    // The output is read while the terminator waits, so the removal's lines never hold it up.
    const auto terminate = [&](pid_t setup) {
        // The started callback hands over the setup's pid. The thread waits through Eventually for
        // the first file to go, then sends SIGTERM.
        terminator = std::thread([&, setup] {
            caughtInTheMiddle = Eventually([&] { return !fs::exists(first); });
            kill(setup, SIGTERM);
        });
    };
    const auto run = Uninstall(
        Name::Guest, {.arguments = {"--uninstall", "--yes", "--json"}, .started = terminate});
    terminator.join();

    ASSERT_TRUE(caughtInTheMiddle) << "the removal never began";
    // Exit 5 with cancelled set: the terminate reached the run as a cancel, not as a plain
    // failure.
    EXPECT_EQ(run.exitCode, 5) << run.errors;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Outcome(5, true, {}));
    EXPECT_TRUE(Contains(TextLines(lines), "Cancelling..."));
    const auto log = sandbox.LogLines();
    EXPECT_TRUE(Contains(log, "Uninstalling " + kGuestCode + ": 1602"))
        << "not stopped in the middle, or not at all";
    // There is no 'Failed' line, and the checks below show the product is put back as it was.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Failed"), 0) << ::testing::PrintToString(log);
    ExpectKept(Side::Guest, kept);
    // --status exits 0: the guest still counts as installed.
    EXPECT_EQ(Setup(Name::Guest, {.arguments = {"--status"}}).exitCode, 0);
}

// Killed where no signal handler can help (SIGKILL, the OOM killer, the power gone) in the middle
// of a guest of many files: the next removal puts back what was moved aside, then removes the
// guest whole, and no hidden file is left behind.
TEST_F(UninstallRun, KillDuringTheRemovalIsMadeGoodByTheNextOne) {
    BuildGuestOfManyFiles();
    Install(Side::Guest);
    const fs::path first = Folder(Side::Guest) / "data/f00000";
    ASSERT_TRUE(fs::exists(first));
    bool caughtInTheMiddle = false;
    std::thread killer;

    // The timing is the same as in the terminate test, but SIGKILL gives the setup no chance to
    // put anything back.
    const auto kill9 = [&](pid_t setup) {
        killer = std::thread([&, setup] {
            caughtInTheMiddle = Eventually([&] { return !fs::exists(first); });
            kill(setup, SIGKILL);
        });
    };
    const auto killed =
        Uninstall(Name::Guest, {.arguments = {"--uninstall", "--yes", "--json"}, .started = kill9});
    killer.join();

    ASSERT_TRUE(caughtInTheMiddle) << "the removal never began";
    // killed.signal is the signal that ended the child; an exit instead would mean the kill came
    // too late.
    ASSERT_EQ(killed.signal, SIGKILL) << killed.output << killed.errors;
    ASSERT_TRUE(fs::exists(Record(Side::Guest))) << "killed too late to show anything";
    // The half-removed guest still counts as installed, so the next removal has something to act
    // on.
    EXPECT_EQ(Setup(Name::Guest, {.arguments = {"--status"}}).exitCode, 0);

    const auto run = Uninstall(Name::Guest);

    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Outcome(0, false, {Side::Guest}));
    ExpectGone(Side::Guest);
    // No removal journal is left once the completing run has removed the guest whole.
    EXPECT_FALSE(fs::exists(sandbox.Machine() / "var/lib/quarn-setup/removal-journal.json"));
}

// Its program cannot even be located by a setup that lacks the right to look into another user's
// processes, as root in a user namespace of its own does; it may be the product's, so nothing goes.
TEST_F(UninstallRun, AProgramItMayNotEndStopsTheRemoval) {
    // The fake program runs as nobody, a user other than the one the setup maps to root.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Install(Side::Guest);
    const Kept kept = Keep(Side::Guest);
    // A program named like the guest's, inside the guest's folder.
    FakeProgram guest(Folder(Side::Guest) / "bin", "qgstw32.exe", nobody->pw_uid);
    ASSERT_TRUE(guest.Started());

    // unshare --user --map-root-user runs the setup as root inside a new user namespace.
    const std::vector<std::string> arguments = {
        "--user",      "--map-root-user", Program(Name::Guest).string(),
        "--uninstall", "--yes",           "--json"};
    const auto run = RunChild("/usr/bin/unshare", {.arguments = arguments});

    // Exit 1 with nothing removed, and kBlocked both shown and logged.
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    const auto lines = JsonLines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Outcome(1, false, {}));
    EXPECT_TRUE(Contains(TextLines(lines), kBlocked)) << run.output;
    EXPECT_TRUE(Contains(sandbox.LogLines(), kBlocked));
    EXPECT_TRUE(guest.LeftRunning());
    // The fake program's folder was made after Keep; it is removed before comparing, so only the
    // guest's own files are weighed.
    fs::remove_all(Folder(Side::Guest) / "bin");
    ExpectKept(Side::Guest, kept);
}

// Standard output into a pipe nobody reads any more: the writes fail, the removal goes on to its
// end.
TEST_F(UninstallRun, AnOutputThatHasGoneDoesNotStopTheRemoval) {
    Install(Side::Guest);
    int output[2];
    // Both ends close on exec, so the setup holds only the copy that dup2 puts on its standard
    // output.
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    // The read end is closed before the fork, so every write to standard output finds no reader.
    close(output[0]);
    const fs::path program = Program(Name::Guest);
    const pid_t setup = fork();
    // In the child, standard output goes to the dead pipe and standard input comes from /dev/null
    // before exec; status 127 means exec failed.
    if (setup == 0) {
        dup2(output[1], STDOUT_FILENO);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        execl(program.c_str(), program.c_str(), "--uninstall", "--yes", "--json",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent drops its write end, so the setup holds the only one.
    close(output[1]);
    int status = 0;
    ASSERT_EQ(waitpid(setup, &status, 0), setup);

    // A write to a pipe without a reader raises SIGPIPE, whose default action would end the setup;
    // WIFEXITED shows it ended by exiting instead.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectGone(Side::Guest);
}

}  // namespace

namespace {

// A second host product code, for a generation that changes it.
const std::string kOtherHostCode = "{7A3B4C5D-6E7F-4081-92A3-B4C5D6E7F809}";
// The current generation's own upgrade code, which the tables of earlier generations do not list.
const std::string kUnlistedUpgrade = "{2B6C9D1E-3F40-4A51-8B62-7C83D94EA5F6}";
const std::string kUnlistedHostCode = "{3C7D0E2F-4051-4B62-9C73-8D94EA5FB607}";
const std::string kUnlistedHostCode2 = "{4D8E1F30-5162-4C73-AD84-9EA5FB60C718}";

struct Generation {
    std::string productCode;  // empty: the usual one
    std::string upgradeCode;  // empty: the usual one
    std::string version;      // empty: 2.0.0
};

// runs holds one generation per host install, in order; the last one decides what --status and the
// removal report.
struct UpgradeCase {
    const char* name;
    std::vector<Generation> runs;  // one whole host run each, in order

    friend std::ostream& operator<<(std::ostream& out, const UpgradeCase& row) {
        return out << row.name;
    }
};

class HostUpgrade : public UninstallRun, public ::testing::WithParamInterface<UpgradeCase> {};

// Each run replaces the host under its running program; afterwards exactly one host program runs,
// the one the last run started, and --uninstall leaves none.
TEST_P(HostUpgrade, LeavesExactlyOneHostProgramRunningAndTheRemovalNone) {
    const auto& row = GetParam();
    // A program with the host's name outside the host's folder, which neither the installs nor the
    // removal may end.
    FakeProgram unrelated(sandbox.Root() / "elsewhere", "qhstw32.exe");
    ASSERT_TRUE(unrelated.Started());
    // The canonical path of the host program, as the log names it when a run ends the previous
    // one.
    const std::string program =
        fs::canonical(sandbox.Root()).string() + "/machine/opt/quarn/host/qhstw32.exe";
    std::vector<pid_t> before;
    for (const Generation& generation : row.runs) {
        BuildHost(generation.productCode, generation.upgradeCode, generation.version);
        Install(Side::Host);
        // After each install exactly one program runs from the host folder. From the second run on
        // it has a different pid, and the log shows the previous one was ended.
        const std::vector<pid_t> running = FolderPrograms(Side::Host);
        ASSERT_EQ(running.size(), 1u) << "host programs running from the folder";
        if (!before.empty()) {
            EXPECT_NE(running, before);
            EXPECT_TRUE(Contains(sandbox.LogLines(), "Ending program " + std::to_string(before[0]) +
                                                         " (" + program + "): ended"))
                << ::testing::PrintToString(sandbox.LogLines());
        }
        before = running;
    }
    const Generation& last = row.runs.back();

    // --status reports the host as running, with the last generation's version, or 2.0.0 when none
    // was given.
    const auto status = Setup(Name::Host, {.arguments = {"--status"}});
    EXPECT_EQ(status.exitCode, 0) << status.output;
    EXPECT_NE(status.output.find("  Running: yes\n"), std::string::npos) << status.output;
    EXPECT_NE(
        status.output.find("version " + (last.version.empty() ? "2.0.0" : last.version) + "\n"),
        std::string::npos)
        << status.output;
    const auto removal = Uninstall(Name::Host);

    ASSERT_EQ(removal.exitCode, 0) << removal.output << removal.errors;
    const Json outcome = JsonLines(removal.output).back();
    // Only one product is removed, the last generation's; earlier generations were replaced, not
    // kept beside it.
    ASSERT_EQ(outcome["removed"].size(), 1u) << removal.output;
    EXPECT_EQ(outcome["removed"][0]["product_code"],
              last.productCode.empty() ? kHostCode : last.productCode);
    EXPECT_EQ(FolderPrograms(Side::Host), std::vector<pid_t>{})
        << "a host program was left running";
    EXPECT_FALSE(fs::exists(Folder(Side::Host)));
    // The removal also deletes sides.json, the setup's record of the sides installed.
    EXPECT_FALSE(fs::exists(sandbox.Machine() / "var/lib/quarn-setup/sides.json"));
    EXPECT_EQ(Setup(Name::Host, {.arguments = {"--status"}}).exitCode, 1);
    EXPECT_TRUE(unrelated.LeftRunning());
}

// The cases are the same package three times, a new version, a new product code, and a host known
// only through its unlisted upgrade code across two generations.
INSTANTIATE_TEST_SUITE_P(
    Generations, HostUpgrade,
    ::testing::Values(UpgradeCase{"SamePackageThreeTimes", {{}, {}, {}}},
                      UpgradeCase{"NewVersion", {{}, {"", "", "2.1.0"}}},
                      UpgradeCase{"NewProductCode", {{}, {kOtherHostCode, "", "2.1.0"}}},
                      // Known as the host's only by the setup's record of what it installed.
                      UpgradeCase{"UnlistedUpgradeCode",
                                  {{kUnlistedHostCode, kUnlistedUpgrade, "3.0.0"},
                                   {kUnlistedHostCode2, kUnlistedUpgrade, "3.1.0"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// What the record of the sides installed may have become; none of it may make the setup take a
// product for the host's that is not known as the host's.
struct SideRecordCase {
    const char* name;
    std::function<void(const fs::path& record, const std::string& original)> change;
    // damaged says whether --status adds side_record_damaged and the removal shows the
    // damaged-record line; either way the host is not found.
    bool damaged;

    friend std::ostream& operator<<(std::ostream& out, const SideRecordCase& row) {
        return out << row.name;
    }
};

class HostileSideRecord : public UninstallRun,
                          public ::testing::WithParamInterface<SideRecordCase> {};

TEST_P(HostileSideRecord, IsIgnoredAndNothingIsRemoved) {
    const auto& row = GetParam();
    // With its upgrade code unlisted, the host is known as the host's only through sides.json, so
    // changing that record tests that path alone.
    BuildHost(kUnlistedHostCode, kUnlistedUpgrade, "3.0.0");
    Install(Side::Host);
    const fs::path record = sandbox.Machine() / "var/lib/quarn-setup/sides.json";
    const std::string original = ReadFile(record);
    ASSERT_NE(original.find(kUnlistedHostCode), std::string::npos) << original;
    // The sound record is removed first, so change starts from a missing file.
    fs::remove(record);
    row.change(record, original);
    const auto kept = Listing(Folder(Side::Host));

    // --status runs before the removal; both see the changed record.
    const auto status = Setup(Name::Host, {.arguments = {"--status", "--json"}});
    const auto removal = Uninstall(Name::Host);

    EXPECT_EQ(status.exitCode, 1) << status.output;
    // The status output must be exactly this one line: nothing installed, and side_record_damaged
    // only in the damaged cases.
    Json expected = {
        {"type", "status"}, {"version", resources::SetupVersion()}, {"installed", Json::array()}};
    if (row.damaged) expected["side_record_damaged"] = true;
    EXPECT_EQ(JsonLines(status.output), std::vector<Json>{expected}) << status.output;
    ASSERT_EQ(removal.exitCode, 0) << removal.output << removal.errors;
    const auto lines = JsonLines(removal.output);
    EXPECT_EQ(lines.back()["removed"], Json::array());
    const auto texts = TextLines(lines);
    EXPECT_TRUE(Contains(texts, "Quarn Host is not installed on this machine; nothing to remove."))
        << ::testing::PrintToString(texts);
    const bool reported = std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.starts_with("The setup's record of the sides installed, ");
    });
    EXPECT_EQ(reported, row.damaged) << ::testing::PrintToString(texts);
    // The host's folder is untouched, and its product is still installed under its upgrade code.
    EXPECT_EQ(Listing(Folder(Side::Host)), kept);
    EXPECT_TRUE(::Installed(kUnlistedUpgrade));
}

// Replaces the file's contents with text, creating the file if needed.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path.string()) << text;
}

// Damaged kinds: a link even to a faithful copy, 5000 extra spaces, a folder, text that is not
// JSON, a bare code, and lower-case codes. Not damaged but not taken either: a product code that
// is not installed, and the installed code under another upgrade code.
INSTANTIATE_TEST_SUITE_P(
    Records, HostileSideRecord,
    ::testing::Values(
        SideRecordCase{"ALinkToASoundCopy",
                       [](const fs::path& record, const std::string& original) {
                           Write(record.parent_path() / "copy.json", original);
                           fs::create_symlink(record.parent_path() / "copy.json", record);
                       },
                       true},
        SideRecordCase{"Oversized",
                       [](const fs::path& record, const std::string& original) {
                           // Still valid JSON, only longer by 5000 spaces, yet it is reported as
                           // damaged all the same.
                           Write(record, original + std::string(5000, ' '));
                       },
                       true},
        SideRecordCase{
            "AFolder",
            [](const fs::path& record, const std::string&) { fs::create_directory(record); }, true},
        SideRecordCase{"NotJson",
                       [](const fs::path& record, const std::string&) { Write(record, "Host="); },
                       true},
        SideRecordCase{"CodeWithoutItsUpgradeCode",
                       [](const fs::path& record, const std::string&) {
                           // A bare string where an object holding both codes belongs.
                           Write(record, Json{{"Host", kUnlistedHostCode}}.dump());
                       },
                       true},
        // The setup writes codes in capitals only.
        SideRecordCase{"LowerCaseCodes",
                       [](const fs::path& record, const std::string&) {
                           const auto lower = [](std::string code) {
                               std::transform(code.begin(), code.end(), code.begin(),
                                              [](unsigned char c) {
                                                  return static_cast<char>(std::tolower(c));
                                              });
                               return code;
                           };
                           Write(record, Json{{"Host",
                                               {{"ProductCode", lower(kUnlistedHostCode)},
                                                {"UpgradeCode", lower(kUnlistedUpgrade)}}}}
                                             .dump());
                       },
                       true},
        SideRecordCase{"AProductThatIsNotInstalled",
                       [](const fs::path& record, const std::string&) {
                           Write(record, Json{{"Host",
                                               {{"ProductCode", kUnlistedHostCode2},
                                                {"UpgradeCode", kUnlistedUpgrade}}}}
                                             .dump());
                       },
                       false},
        SideRecordCase{"TheProductUnderAnotherUpgradeCode",
                       [](const fs::path& record, const std::string&) {
                           Write(record, Json{{"Host",
                                               {{"ProductCode", kUnlistedHostCode},
                                                {"UpgradeCode", kOtherHostCode}}}}
                                             .dump());
                       },
                       false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
