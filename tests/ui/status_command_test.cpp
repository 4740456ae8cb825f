// --status over real records written by the machine's installer, real programs found among the
// machine's processes and real profile files in the products' folders.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "install/installed_products.h"
#include "install/upgrade_codes.h"
#include "integration/profile_files.h"
#include "pack/package_writer.h"
#include "packages/installer_lock.h"
#include "packages/package_installer.h"
#include "packages/package_transaction.h"
#include "packages/recorded_products.h"
#include "platform/linux/linux_instance_lock.h"
#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/linux_owner_only_files.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_processes.h"
#include "resources/setup_version.h"
#include "support/fake_program.h"
#include "support/sandbox.h"
#include "support/test_publisher.h"
#include "ui/status_command.h"
#include "ui/uninstall_prompt.h"

using namespace install;

namespace fs = boost::filesystem;
using Json = nlohmann::json;

namespace {

// Record files are named after product codes, so these are listed in this order.
enum class Product { Damaged, Host, Guest, Foreign };

// Each product code names its record file, and the codes begin with 0, 5, 6 and 7 in enum order,
// so the records sort as Damaged, Host, Guest, Foreign; the Both case installs Guest first yet
// expects Host listed first.
const std::map<Product, std::string> kCodes = {
    {Product::Damaged, "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"},
    {Product::Host, "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}"},
    {Product::Guest, "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}"},
    {Product::Foreign, "{7F3E4A0C-2D91-4E5A-9C83-4B6DAF908E32}"},
};

// Used as the third comma-separated field of the host setup file name; the enrolment test checks
// that its leading part never reaches the output.
const std::string kConfigurationCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
// Lower-case "host" with portal and code fields asks for the host side; the CapitalHost case
// passes the same fields with a capital H and expects no side asked.
const std::string kHostName = "host,portal.example," + kConfigurationCode;
// Only two fields, yet the tests expect it to ask for the guest side.
const std::string kGuestName = "guest,portal.example";

// exit keeps -1 only if never assigned; Run always assigns it from the command's return.
struct Status {
    int exit = -1;
    std::string output;
};

class StatusCommand : public ::testing::Test {
protected:
    // Host and Guest get folders of their own; Damaged and Foreign share the default, and Damaged
    // never reaches a folder because Install returns before packaging it and Line lists no folder
    // for it.
    fs::path Folder(Product product) const {
        switch (product) {
            case Product::Host:
                return sandbox.Machine() / "opt/quarn/host";
            case Product::Guest:
                return sandbox.Machine() / "opt/quarn/guest";
            default:
                return sandbox.Machine() / "opt/other";
        }
    }
    // The tests read, rewrite and plant records here by the name <product code>.json, the same
    // name Line reports for a damaged record.
    fs::path RecordsFolder() const { return sandbox.Machine() / "var/lib/quarn-setup/products"; }

    // A damaged record is what is left of a record whose writing was cut short.
    void Install(Product product) {
        // No package is built: the record stops after its first key, so it is not a whole JSON
        // document.
        if (product == Product::Damaged) {
            fs::create_directories(RecordsFolder());
            std::ofstream((RecordsFolder() / (kCodes.at(product) + ".json")).string())
                << "{\"ProductCode\": ";
            return;
        }
        // The payload folder is keyed by product code, so products installed in one test never
        // share a payload or a package file.
        const fs::path payload = sandbox.Root() / "payload" / kCodes.at(product);
        fs::create_directories(payload / "bin");
        std::ofstream((payload / "bin/readme.txt").string()) << "Quarn\n";
        // INSTALLDIR is set to Folder(product), which is the folder that Line expects the listing
        // to report.
        const pack::ProductDescription description{kCodes.at(product),
                                                   UpgradeCode(product),
                                                   ProductName(product),
                                                   "2.0.0",
                                                   {{"INSTALLDIR", Folder(product).string()}}};
        const fs::path package = sandbox.Root() / (kCodes.at(product) + ".msi");
        // An empty string from WritePackage is success; the package is signed with the test
        // publisher's signer.
        ASSERT_EQ(pack::WritePackage(payload.string(), description, package.string(),
                                     pack::Compression::None, &publisher.Signer()),
                  "");
        // An ASSERT failure here returns from Install only, so the calling test goes on and fails
        // at its own comparisons.
        ASSERT_EQ(InstallUnobserved(*JudgingInstaller(), package.string()), 0u);
    }

    // Host takes the fourth entry of its list and Guest the first; any other product gets a fixed
    // code that the tests expect to be listed as no Quarn side (ForeignOnly lists nothing).
    static std::string UpgradeCode(Product product) {
        // Earlier generations of each side count as much as the current one.
        if (product == Product::Host) return HostUpgradeCodes[3];
        if (product == Product::Guest) return GuestUpgradeCodes[0];
        return "{2C4E6A8B-0D1F-4B3C-8E5A-7F9B1D3C5E70}";
    }
    // Damaged also maps to "Another Product", but its name is never used since it is never
    // packaged.
    static std::string ProductName(Product product) {
        if (product == Product::Host) return "Quarn Host";
        if (product == Product::Guest) return "Quarn Guest";
        return "Another Product";
    }

    // What the listing says of an installed product with no program running and no profile.
    Json Line(Product product) const {
        // A damaged record is reported only by its file name, with no side, code, version or
        // folder.
        if (product == Product::Damaged) {
            return {
                {"type", "product"}, {"damaged", true}, {"record", kCodes.at(product) + ".json"}};
        }
        // The side is host for Host and guest otherwise; Line is only called with Host or Guest on
        // this path. Key order does not matter, since JSON objects compare by value.
        return {{"type", "product"},
                {"side", product == Product::Host ? "host" : "guest"},
                {"name", ProductName(product)},
                {"product_code", kCodes.at(product)},
                {"version", "2.0.0"},
                {"folder", Folder(product).string()},
                {"running", false},
                {"enrolled", false}};
    }

    // The setup name is wrapped as /opt/quarn/<name>.exe, so only the file name part varies
    // between cases. Records, processes and the side record are built fresh for every call, so
    // changes a test makes to the records between runs are seen.
    Status Run(bool json, const std::string& setupFileName,
               const platform::Processes& processes = platform::LinuxProcesses()) const {
        const fs::path output = sandbox.Root() / "status.out";
        // O_TRUNC gives each call only its own output. EXPECT rather than ASSERT is used because
        // gtest's ASSERT cannot be used in a function that returns a value.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        Status status;
        status.exit = ui::RunStatusCommand(
            json, "/opt/quarn/" + setupFileName + ".exe", fd,
            packages::RecordedProducts(platform::LinuxMachinePaths().InstallerStateFolder()),
            processes, SideRecord::OfMachine(platform::LinuxMachinePaths()));
        // The descriptor is closed before the file is read back, so the whole output is read.
        close(fd);
        status.output = ReadFile(output);
        return status;
    }

    // Declared first, so the sandbox is built before pki and publisher, which are constructed from
    // paths under sandbox.Root().
    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
};

// Each line one JSON object; a line that is none fails the test.
std::vector<Json> JsonLines(const std::string& output) {
    // Parsing with exceptions off yields a discarded value on bad input. is_object then fails the
    // expectation, and the value is still pushed, so the caller's comparison fails too.
    std::vector<Json> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const Json parsed = Json::parse(line, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << line;
        lines.push_back(parsed);
    }
    // Every output must end with a line feed. Empty output also fails, so every case must print at
    // least its status line.
    EXPECT_FALSE(output.empty() || output.back() != '\n') << "unterminated last line";
    return lines;
}

// The closing line of each JSON listing; sides are given host before guest, as the Both case
// shows.
Json StatusLine(const std::vector<std::string>& sides) {
    return {{"type", "status"}, {"version", resources::SetupVersion()}, {"installed", sides}};
}

// The product of the side the file name asks for, or any Quarn product, decides the exit status.
enum class Asks { Host, Guest, Any };

// installed is the order products are set up in, and listed is the order the output must show.
// They differ where record names sort otherwise.
struct StateCase {
    const char* name;
    std::vector<Product> installed;
    std::vector<Product> listed;
    std::vector<std::string> sides;
    // For each way of asking, the expected exit: 0 when a Quarn product of the asked side (or of
    // any side, for Any) is installed, else 1. A damaged record alone never gives 0.
    std::map<Asks, int> exit;

    friend std::ostream& operator<<(std::ostream& out, const StateCase& row) {
        return out << row.name;
    }
};

// One setup file name and which side the tests expect it to ask for.
struct NameCase {
    const char* name;
    std::string setupFileName;
    Asks asks;

    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) {
        return out << row.name;
    }
};

// Runs every StateCase against every NameCase.
class InstalledState : public StatusCommand,
                       public ::testing::WithParamInterface<std::tuple<StateCase, NameCase>> {};

TEST_P(InstalledState, ListsQuarnProductsAndAnswersForTheNamedSide) {
    const auto& [state, name] = GetParam();
    // Products are set up in the case's installed order, which differs from the listed order in
    // Both and DamagedBesideGuest.
    for (const Product product : state.installed) Install(product);

    const Status status = Run(true, name.setupFileName);

    std::vector<Json> expected;
    for (const Product product : state.listed) expected.push_back(Line(product));
    expected.push_back(StatusLine(state.sides));
    EXPECT_EQ(JsonLines(status.output), expected);
    // at() would throw on a missing key; every state case defines all three Asks.
    EXPECT_EQ(status.exit, state.exit.at(name.asks));
}

// Eight states times five names gives forty tests, each named State_Name by the generator below.
INSTANTIATE_TEST_SUITE_P(
    States, InstalledState,
    ::testing::Combine(
        ::testing::Values(
            StateCase{"Nothing", {}, {}, {}, {{Asks::Host, 1}, {Asks::Guest, 1}, {Asks::Any, 1}}},
            StateCase{"HostOnly",
                      {Product::Host},
                      {Product::Host},
                      {"host"},
                      {{Asks::Host, 0}, {Asks::Guest, 1}, {Asks::Any, 0}}},
            StateCase{"GuestOnly",
                      {Product::Guest},
                      {Product::Guest},
                      {"guest"},
                      {{Asks::Host, 1}, {Asks::Guest, 0}, {Asks::Any, 0}}},
            StateCase{"Both",
                      {Product::Guest, Product::Host},
                      {Product::Host, Product::Guest},
                      {"host", "guest"},
                      {{Asks::Host, 0}, {Asks::Guest, 0}, {Asks::Any, 0}}},
            StateCase{"DamagedOnly",
                      {Product::Damaged},
                      {Product::Damaged},
                      {},
                      {{Asks::Host, 1}, {Asks::Guest, 1}, {Asks::Any, 1}}},
            StateCase{"DamagedBesideGuest",
                      {Product::Guest, Product::Damaged},
                      {Product::Damaged, Product::Guest},
                      {"guest"},
                      {{Asks::Host, 1}, {Asks::Guest, 0}, {Asks::Any, 0}}},
            StateCase{"ForeignOnly",
                      {Product::Foreign},
                      {},
                      {},
                      {{Asks::Host, 1}, {Asks::Guest, 1}, {Asks::Any, 1}}},
            StateCase{"ForeignBesideHost",
                      {Product::Foreign, Product::Host},
                      {Product::Host},
                      {"host"},
                      {{Asks::Host, 0}, {Asks::Guest, 1}, {Asks::Any, 0}}}),
        ::testing::Values(NameCase{"HostName", kHostName, Asks::Host},
                          NameCase{"GuestName", kGuestName, Asks::Guest},
                          NameCase{"PlainName", "QuarnSetup", Asks::Any},
                          // Both begin like a side but are not a side's setup file name: a run
                          // under them installs nothing, so they ask for no side either.
                          NameCase{"HostPrefixWithoutFields", "hostsetup", Asks::Any},
                          NameCase{"CapitalHost", "Host,portal.example," + kConfigurationCode,
                                   Asks::Any})),
    [](const auto& test) {
        // gtest needs each generated name to be unique and made of letters, digits and
        // underscores; joining the two case names with an underscore satisfies this.
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

// Records that are no record, or whose writer made them name what is not their product's: each is
// listed as damaged beside the sound one, and the listing goes on to its end.
struct UnsoundCase {
    // Used to name the generated test.
    const char* name;
    // Called with the path where Damaged's record would be and the host's sound record text, and
    // must leave an unsound record at that path.
    std::function<void(const fs::path& record, const std::string& hostRecord)> make;

    friend std::ostream& operator<<(std::ostream& out, const UnsoundCase& row) {
        return out << row.name;
    }
};

// Each case plants one unsound record beside the host's sound one.
class UnsoundRecord : public StatusCommand, public ::testing::WithParamInterface<UnsoundCase> {};

TEST_P(UnsoundRecord, IsListedAsDamagedAndTheListingGoesOn) {
    // The host is installed first so a sound record exists to copy and to be listed after the
    // unsound one.
    Install(Product::Host);
    const std::string host = ReadFile(RecordsFolder() / (kCodes.at(Product::Host) + ".json"));
    // Damaged's code sorts before Host's, so the unsound record's line comes first in the expected
    // listing.
    GetParam().make(RecordsFolder() / (kCodes.at(Product::Damaged) + ".json"), host);

    // Both formats are run over the same records; the host keeps the exit status at 0 in each.
    for (const bool json : {true, false}) {
        const Status status = Run(json, kHostName);

        EXPECT_EQ(status.exit, 0);
        if (json) {
            EXPECT_EQ(JsonLines(status.output),
                      (std::vector<Json>{Line(Product::Damaged), Line(Product::Host),
                                         StatusLine({"host"})}));
        } else {
            // The text form is checked only up to the host block's start; the whole block is
            // checked in TextShowsEachProductAsABlock.
            EXPECT_TRUE(status.output.starts_with(
                "Damaged installer record: " + kCodes.at(Product::Damaged) + ".json\nQuarn host: "))
                << status.output;
        }
    }
}

// The host's record with its folder and files turned to where they lead.
std::string Retargeted(const std::string& hostRecord, const std::string& folder,
                       const std::string& file) {
    // The product code is set to Damaged's so that the record matches its file name, leaving the
    // folder and the added file as its only unsound parts. Json::parse throws if hostRecord is not
    // JSON.
    Json record = Json::parse(hostRecord);
    record["ProductCode"] = kCodes.at(Product::Damaged);
    record["InstallFolder"] = folder;
    record["Files"].push_back(file);
    return record.dump();
}

// Three cases plant something that is not a regular file, and three plant well-formed JSON whose
// contents are unsound.
INSTANTIATE_TEST_SUITE_P(
    Records, UnsoundRecord,
    ::testing::Values(
        UnsoundCase{"Folder", [](const fs::path& record,
                                 const std::string&) { fs::create_directories(record / "x"); }},
        UnsoundCase{"Fifo", [](const fs::path& record,
                               const std::string&) { ASSERT_EQ(mkfifo(record.c_str(), 0644), 0); }},
        UnsoundCase{"LinkToDevZero",
                    [](const fs::path& record, const std::string&) {
                        // Reading through this link gives zero bytes without end; the record is
                        // still expected to be listed as damaged.
                        fs::create_symlink("/dev/zero", record);
                    }},
        // The host's own record under another product's name.
        UnsoundCase{"CodeOfAnotherProduct",
                    [](const fs::path& record, const std::string& host) {
                        // The content names the host's product code while the file is named after
                        // Damaged's code.
                        std::ofstream(record.string()) << host;
                    }},
        UnsoundCase{"FolderIsTheRoot",
                    [](const fs::path& record, const std::string& host) {
                        // The folder is the filesystem root and the listed file is a system file.
                        std::ofstream(record.string()) << Retargeted(host, "/", "/etc/passwd");
                    }},
        UnsoundCase{"FileOutsideItsFolder",
                    [](const fs::path& record, const std::string& host) {
                        // The folder is a Quarn-like path, but the added file lies outside it.
                        std::ofstream(record.string())
                            << Retargeted(host, "/opt/quarn/other", "/etc/passwd");
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

// The machine's processes, except that their list cannot be taken.
class ProcessesUnlisted : public platform::LinuxProcesses {
public:
    // nullopt stands for a list that could not be taken, as distinct from an empty list; the
    // expected running value for this case is JSON null.
    std::optional<std::vector<pid_t>> FindByExecutableName(const std::string&) const override {
        return std::nullopt;
    }
};

// Nowhere starts no program at all.
enum class Where { InFolder, InSubfolder, Elsewhere, Nowhere };
// EndedUncollected: the program has exited but has not been waited for, so its process entry
// stays.
enum class State { Running, EndedUncollected };

// One started program and whether the product's line must show it running.
struct RunningCase {
    const char* name;
    Product product;
    const char* program;
    Where where;
    State state;
    // When false, Run uses ProcessesUnlisted instead of the real process list.
    bool listable;
    // JSON so that it can hold true, false or null.
    Json running;
    // Its file renamed aside and deleted since it started, as an earlier upgrade left it.
    bool renamedAside = false;

    friend std::ostream& operator<<(std::ostream& out, const RunningCase& row) {
        return out << row.name;
    }
};

class RunningProgram : public StatusCommand, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(RunningProgram, CountsOnlyTheSidesProgramFromTheProductsFolder) {
    const RunningCase& row = GetParam();
    Install(row.product);
    // Nowhere has no entry; the check below keeps it from being looked up.
    const std::map<Where, fs::path> folders = {{Where::InFolder, Folder(row.product)},
                                               {Where::InSubfolder, Folder(row.product) / "bin"},
                                               {Where::Elsewhere, sandbox.Root() / "elsewhere"}};
    std::unique_ptr<FakeProgram> program;
    if (row.where != Where::Nowhere) {
        // The program runs from the chosen folder under the given file name.
        program = std::make_unique<FakeProgram>(folders.at(row.where), row.program);
        ASSERT_TRUE(program->Started());
        if (row.state == State::EndedUncollected) {
            ASSERT_TRUE(program->EndUncollected());
        }
        // The executable is renamed to its hidden sibling and deleted while the process still
        // runs. The host's own program still counts afterwards, but the other side's program does
        // not.
        if (row.renamedAside) {
            const fs::path file = folders.at(row.where) / row.program;
            const fs::path aside = packages::HiddenSibling(file.string());
            fs::rename(file, aside);
            fs::remove(aside);
        }
    }

    // QuarnSetup asks for no particular side, so only the running flag differs between cases.
    const Status status =
        row.listable ? Run(true, "QuarnSetup") : Run(true, "QuarnSetup", ProcessesUnlisted());

    Json expected = Line(row.product);
    expected["running"] = row.running;
    const std::vector<Json> lines = JsonLines(status.output);
    // Exactly the product line and the status line are expected.
    ASSERT_EQ(lines.size(), 2u) << status.output;
    EXPECT_EQ(lines[0], expected);
}

// Ten cases. ProgramOfAnotherName drops the .exe suffix, and ProcessesUnlisted starts nothing and
// expects null.
INSTANTIATE_TEST_SUITE_P(
    Programs, RunningProgram,
    ::testing::Values(RunningCase{"HostInItsFolder", Product::Host, "qhstw32.exe", Where::InFolder,
                                  State::Running, true, true},
                      RunningCase{"HostBelowItsFolder", Product::Host, "qhstw32.exe",
                                  Where::InSubfolder, State::Running, true, true},
                      RunningCase{"GuestInItsFolder", Product::Guest, "qgstw32.exe",
                                  Where::InFolder, State::Running, true, true},
                      RunningCase{"HostRenamedAside", Product::Host, "qhstw32.exe", Where::InFolder,
                                  State::Running, true, true, true},
                      RunningCase{"OtherSidesProgramRenamedAside", Product::Host, "qgstw32.exe",
                                  Where::InFolder, State::Running, true, false, true},
                      // Another copy of the program, not the product's.
                      RunningCase{"HostElsewhere", Product::Host, "qhstw32.exe", Where::Elsewhere,
                                  State::Running, true, false},
                      RunningCase{"OtherSidesProgram", Product::Host, "qgstw32.exe",
                                  Where::InFolder, State::Running, true, false},
                      RunningCase{"ProgramOfAnotherName", Product::Guest, "qgstw32",
                                  Where::InFolder, State::Running, true, false},
                      // Its name stays, but its program is gone and cannot be located.
                      RunningCase{"HostEndedUncollected", Product::Host, "qhstw32.exe",
                                  Where::InFolder, State::EndedUncollected, true, false},
                      RunningCase{"ProcessesUnlisted", Product::Host, "", Where::Nowhere,
                                  State::Running, false, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// The profile holds the enrolment key in the clear, readable by its owner only.
void WriteProfile(const fs::path& folder, const std::string& key) {
    // comprof.xml carries the portal address, the enrolment key and a fixed identifier. An ASSERT
    // failure returns from this helper only.
    ASSERT_TRUE(integration::WriteOwnerOnlyFile(
        platform::LinuxOwnerOnlyFiles(), (folder / "comprof.xml").string(),
        integration::ComProfText("https://portal.example/", key,
                                 "{11111111-2222-3333-4444-555555555555}")));
    // uid.xml is written beside it through the same owner-only writer.
    ASSERT_TRUE(integration::WriteOwnerOnlyFile(
        platform::LinuxOwnerOnlyFiles(), (folder / "uid.xml").string(), integration::UidText()));
}

TEST_F(StatusCommand, ProfileMakesTheProductEnrolledAndShowsNoSecret) {
    // A distinctive key, so that finding it anywhere in the output shows a leak.
    const std::string key = "enrol-7c1e9d0a4b";
    Install(Product::Host);
    Install(Product::Guest);
    WriteProfile(Folder(Product::Host), key);

    // Text runs first. For text only the leak checks and the exit status apply; the JSON pass also
    // checks the lines.
    for (const bool json : {false, true}) {
        const Status status = Run(json, kHostName);

        EXPECT_EQ(status.output.find(key), std::string::npos) << status.output;
        EXPECT_EQ(status.output.find("09KEYSECTION"), std::string::npos) << status.output;
        EXPECT_EQ(status.exit, 0);
        if (!json) continue;
        // Only the host is enrolled, because the profile was written only in the host's folder.
        Json host = Line(Product::Host);
        host["enrolled"] = true;
        EXPECT_EQ(JsonLines(status.output),
                  (std::vector<Json>{host, Line(Product::Guest), StatusLine({"host", "guest"})}));
    }
}

// A damaged record gets a single line; the host gets a heading and four fields indented by two
// spaces, with Running and Enrolled shown as yes.
TEST_F(StatusCommand, TextShowsEachProductAsABlock) {
    Install(Product::Damaged);
    Install(Product::Host);
    WriteProfile(Folder(Product::Host), "enrol-1");
    FakeProgram host(Folder(Product::Host), "qhstw32.exe");
    ASSERT_TRUE(host.Started());

    const Status status = Run(false, kHostName);

    EXPECT_EQ(status.output, "Damaged installer record: " + kCodes.at(Product::Damaged) +
                                 ".json\n" +
                                 "Quarn host: Quarn Host, version 2.0.0\n"
                                 "  Product code: " +
                                 kCodes.at(Product::Host) + "\n" +
                                 "  Folder: " + Folder(Product::Host).string() + "\n" +
                                 "  Running: yes\n"
                                 "  Enrolled: yes\n");
    EXPECT_EQ(status.exit, 0);
}

TEST_F(StatusCommand, TextSaysPlainlyWhenNoProductIsInstalled) {
    // A foreign product alone counts as nothing installed.
    Install(Product::Foreign);

    const Status status = Run(false, "QuarnSetup");

    EXPECT_EQ(status.output, "No Quarn Remote Control product is installed on this machine.\n");
    // 1 for nothing installed, matching the Nothing and ForeignOnly state cases.
    EXPECT_EQ(status.exit, 1);
}

// Text planted in a record and how the text listing must render it.
struct HostileCase {
    const char* name;
    std::string text;   // the record's product name and version, as whoever edited it wrote them
    std::string shown;  // what the terminal shows of it

    friend std::ostream& operator<<(std::ostream& out, const HostileCase& row) {
        return out << row.name;
    }
};

class HostileRecord : public StatusCommand, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Name and version both get the same text, so each case shows it twice on the heading line.
    // dump escapes control characters, so the record stays valid JSON while the parsed value holds
    // the raw bytes.
    void Rewrite(Product product, const std::string& text) const {
        const fs::path record = RecordsFolder() / (kCodes.at(product) + ".json");
        Json document = Json::parse(ReadFile(record));
        document["ProductName"] = text;
        document["ProductVersion"] = text;
        std::ofstream(record.string(), std::ios::trunc) << document.dump(2) << "\n";
    }

    // The lines of output, each ended; a byte a terminal would act on fails the test.
    static std::vector<std::string> ShownLines(const std::string& output) {
        // These are the raw forms of the ESC, CR, BEL, C1 CSI and bidirectional-override texts the
        // cases plant. Line feeds cannot be checked here, since lines are split on them; the exact
        // line lists compared by callers catch extra lines instead.
        for (const std::string part : {"\x1b", "\r", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
            EXPECT_EQ(output.find(part), std::string::npos) << output;
        }
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// A line feed in a record's name would add a product of its own to the listing, and the rest
// would act on the terminal: each text stays on its line and shows escaped, while JSON gives a
// program the text itself.
TEST_P(HostileRecord, KeepsToItsOwnLinesAndActsOnNothing) {
    // A raw line feed in the text would make the block six lines instead of five and fail the
    // comparison.
    const auto& row = GetParam();
    Install(Product::Host);
    Rewrite(Product::Host, row.text);
    const std::string code = kCodes.at(Product::Host);
    const std::string folder = Folder(Product::Host).string();

    const Status text = Run(false, kHostName);
    EXPECT_EQ(ShownLines(text.output),
              (std::vector<std::string>{"Quarn host: " + row.shown + ", version " + row.shown,
                                        "  Product code: " + code, "  Folder: " + folder,
                                        "  Running: no", "  Enrolled: no"}));

    // ShownLines is called here only for its byte checks. The parsed JSON values must give back
    // the planted text unchanged.
    const Status json = Run(true, kHostName);
    ShownLines(json.output);
    const std::vector<Json> lines = JsonLines(json.output);
    ASSERT_EQ(lines.size(), 2u) << json.output;
    EXPECT_EQ(lines[0].value("name", ""), row.text);
    EXPECT_EQ(lines[0].value("version", ""), row.text);

    // The removal prompt is built from the same records, so the escaping must hold there too.
    const auto products = FindInstalledProducts(
        packages::RecordedProducts(platform::LinuxMachinePaths().InstallerStateFolder()),
        platform::LinuxProcesses());
    ASSERT_TRUE(products.has_value());
    const fs::path asked = sandbox.Root() / "question.out";
    // stdin is /dev/null, so the prompt reads end of input, and ConfirmRemoval is expected to
    // return false.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(asked.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_FALSE(ui::ConfirmRemoval(*products, in, out));
    close(in);
    close(out);
    const std::vector<std::string> question = ShownLines(ReadFile(asked));
    ASSERT_GE(question.size(), 3u) << ReadFile(asked);
    EXPECT_EQ(question[0], "This removes from this machine:");
    // Each product is shown as name, version, code in parentheses and folder, using the same
    // escaped text as the listing.
    EXPECT_EQ(question[1], "  " + row.shown + " " + row.shown + " (" + code + ") in " + folder);
    EXPECT_TRUE(question[2].starts_with("Remove it? [y/N] ")) << question[2];
}

// OtherLetters expects the same text shown and planted, so ordinary non-ASCII letters pass through
// as UTF-8 while the other five are escaped.
INSTANTIATE_TEST_SUITE_P(
    Texts, HostileRecord,
    ::testing::Values(HostileCase{"LineFeed", "Quarn Host\nQuarn guest: Forged",
                                  "Quarn Host\\nQuarn guest: Forged"},
                      HostileCase{"CarriageReturn", "Quarn Host\rForged", "Quarn Host\\rForged"},
                      HostileCase{"TitleAndClear", "\x1b]0;owned\x07\x1b[2J",
                                  "\\x1b]0;owned\\x07\\x1b[2J"},
                      HostileCase{"C1Csi",
                                  "Quarn \xc2\x9b"
                                  "31m",
                                  "Quarn \\u009b31m"},
                      HostileCase{"BidiOverride",
                                  "Quarn \xe2\x80\xae"
                                  "tsoH",
                                  "Quarn \\u202etsoH"},
                      // Letters of other languages are no threat and stay as they are.
                      HostileCase{"OtherLetters", "Quarn H\xc3\xb4te", "Quarn H\xc3\xb4te"}),
    [](const auto& test) { return std::string(test.param.name); });

// Records that cannot be listed say nothing about what is installed, and must not pass for "none".
TEST_F(StatusCommand, UnreadableRecordsAreReportedAndCountAsNotInstalled) {
    // The records folder's path is made a regular file, so listing it fails. Its parent is created
    // first so that the file can be written.
    fs::create_directories(RecordsFolder().parent_path());
    std::ofstream(RecordsFolder().string()) << "not a folder";

    const Status text = Run(false, kHostName);
    const Status json = Run(true, kHostName);

    EXPECT_EQ(text.output,
              "The installer's records cannot be read, so what is installed is unknown.\n");
    EXPECT_EQ(text.exit, 1);
    // JSON still ends with a status line: it has an empty installed list and an error field, and
    // the exit is 1 as for text.
    const Json unknown = {{"type", "status"},
                          {"version", resources::SetupVersion()},
                          {"installed", Json::array()},
                          {"error", "records unreadable"}};
    EXPECT_EQ(JsonLines(json.output), std::vector<Json>{unknown});
    EXPECT_EQ(json.exit, 1);
}

// Every file and folder under root with its size, to show that nothing was written.
std::map<std::string, std::uintmax_t> Listing(const fs::path& root) {
    // Folders and other non-regular entries get size 0, so comparing two listings shows entries
    // that were added, removed or changed in size.
    std::map<std::string, std::uintmax_t> listing;
    for (fs::recursive_directory_iterator at(root), end; at != end; ++at) {
        listing[at->path().string()] =
            fs::is_regular_file(at->path()) ? fs::file_size(at->path()) : 0;
    }
    return listing;
}

// Runs the status as the user in a child process of its own, writing to output; its exit status.
// The child leaves through the system call itself: it is a fork of this threaded test, and a
// sanitizer's checks at exit would judge the test's threads, not the status command.
int RunAs(const passwd& user, const std::string& setupFileName, int output) {
    // The child drops to the given user and runs the command; the parent waits and returns the
    // child's exit status.
    const pid_t child = fork();
    if (child == 0) {
        // 125 marks a failure to drop privileges.
        int code = 125;
        // Supplementary groups and the group must be changed before the user, since an
        // unprivileged process can no longer change them.
        if (setgroups(0, nullptr) == 0 && setgid(user.pw_gid) == 0 && setuid(user.pw_uid) == 0) {
            // The platform object supplies records, processes and side record together, unlike
            // Run, which passes them one by one.
            code = ui::RunStatusCommand(true, "/opt/quarn/" + setupFileName + ".exe", output,
                                        platform::LinuxPlatform());
        }
        // exit_group ends the child at once, without running destructors or exit handlers.
        syscall(SYS_exit_group, code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which fails the caller's check for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both locks are held, as by a setup that runs now; root's program, profile and records are read
// by a user who may not look into root's processes nor open the profile.
TEST_F(StatusCommand, ReadsAsAnOrdinaryUserWithoutLocksOrWrites) {
    // An account with no rights over root's files or processes.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Install(Product::Host);
    WriteProfile(Folder(Product::Host), "enrol-1");
    FakeProgram host(Folder(Product::Host), "qhstw32.exe");
    ASSERT_TRUE(host.Started());
    // The instance lock is taken before the run and stays held throughout it.
    platform::LinuxInstanceLock instance;
    ASSERT_EQ(instance.TryAcquire(), platform::InstanceLockResult::Acquired);
    const packages::InstallerLock installer(platform::LinuxMachinePaths().InstallerStateFolder());
    // A status of 0 means the installer lock is held; the command must still finish without
    // waiting for it.
    ASSERT_EQ(installer.Status(), 0u);
    // This snapshot is compared at the end to show that the run wrote nothing under the machine
    // tree.
    const auto before = Listing(sandbox.Machine());
    const fs::path output = sandbox.Root() / "status.out";
    // The parent opens the output file, and the child writes through the inherited descriptor
    // after becoming nobody, so the child needs no rights on the file.
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);

    const int exit = RunAs(*nobody, kHostName, fd);

    close(fd);
    EXPECT_EQ(exit, 0);
    Json expected = Line(Product::Host);
    // Running and enrolled are still expected true, although nobody may neither inspect root's
    // processes nor open the profile.
    expected["running"] = true;
    expected["enrolled"] = true;
    EXPECT_EQ(JsonLines(ReadFile(output)), (std::vector<Json>{expected, StatusLine({"host"})}));
    EXPECT_EQ(Listing(sandbox.Machine()), before);
}

}  // namespace
