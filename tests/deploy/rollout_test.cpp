// The Ansible role and example playbook of deploy/ansible, run by ansible-playbook against machines
// simulated on this one: each machine has a folder of its own for its machine root, temporary
// folder, home and working folder, trusts the test's authority, and enrols with a development
// portal of its own on a loopback address of its own. The runs are the real utility's.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "platform/linux/linux_instance_lock.h"
#include "support/dev_portal.h"
#include "support/sandbox.h"
#include "support/side_packages.h"
#include "support/test_pki.h"
#include "support/test_publisher.h"
#include "ui/child_process.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace {

const std::string kKey = "enrol&key-7";

// Random characters, the same throughout this process: whatever else runs on the machine (another
// checkout's tests, say) holds codes without them, so a code found in a process list is one of
// this test's.
const std::string& RunMark() {
    static const std::string mark = [] {
        const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device source;
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::string text;
        for (int count = 0; count < 25; ++count) text += alphabet[pick(source)];
        return text;
    }();
    return mark;
}

// Codes differ only where the request signer does not look, so each one signs.
std::string CodeOf(char variant) {
    return "09KEYSECTION" + RunMark() + variant + "00";
}
// A code that signs like the others but that no portal of the test knows.
const std::string kUnknownCode = CodeOf('z');

// What a code may not show anywhere: the whole of it but its two selectors, which are no secret.
std::string SecretPart(const std::string& code) {
    return code.substr(2, code.size() - 4);
}

// One simulated machine: everything it keeps lies in its folder.
struct Machine {
    std::string name;
    fs::path folder;
    std::string code;
    bool guest = false;          // gets Quarn Guest beside Quarn Host
    int timeout = 120;           // the run's time bound, seconds
    int lockWait = 60;           // seconds a run waits for another setup
    json vars = json::object();  // more of the machine's variables
    std::unique_ptr<DevPortal> portal;

    fs::path Root() const { return folder / "machine"; }
    fs::path Temp() const { return folder / "tmp"; }
    fs::path Home() const { return folder / "home"; }
    fs::path WorkFolder() const { return folder / "work"; }
    fs::path UtilityFolder() const { return folder / "utility"; }
    fs::path InstallFolder(const std::string& side) const { return Root() / "opt/quarn" / side; }
    std::string HostSetupFileName() const {
        return "host," + portal->Address() + "," + code + ".exe";
    }

    // What the role hands the machine's runs.
    json Environment(const fs::path& authority) const {
        return {{"QUARN_PLATFORM_ROOT", Root().string()},
                {"TMPDIR", Temp().string()},
                {"HOME", Home().string()},
                {"XDG_DATA_HOME", (Home() / "data").string()},
                {"XDG_CONFIG_HOME", (Home() / "config").string()},
                {"SSL_CERT_FILE", authority.string()}};
    }
};

// A machine's line of the PLAY RECAP.
struct Recap {
    int ok = 0;
    int changed = 0;
    int unreachable = 0;
    int failed = 0;
};

struct Playbook {
    ChildResult child;
    std::map<std::string, Recap> recap;  // by machine; a machine that never ran has none

    std::string Output() const { return child.output + child.errors; }
    // The machine's line; a failure when the machine did not run.
    Recap Of(const std::string& machine) const {
        const auto line = recap.find(machine);
        if (line != recap.end()) return line->second;
        ADD_FAILURE() << machine << " is not in the recap:\n" << Output();
        return {};
    }
};

std::map<std::string, Recap> ReadRecap(const std::string& output) {
    std::map<std::string, Recap> recap;
    const auto start = output.find("PLAY RECAP");
    if (start == std::string::npos) return recap;
    static const std::regex line(
        R"((\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+))");
    std::istringstream lines(output.substr(start));
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) continue;
        recap[match[1]] = {std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]),
                           std::stoi(match[5])};
    }
    return recap;
}

// The processes whose program lies in folder or below it.
std::vector<pid_t> ProgramsRunningFrom(const fs::path& folder) {
    std::vector<pid_t> found;
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        boost::system::error_code error;
        const fs::path program = fs::read_symlink(entry.path() / "exe", error);
        if (!error && program.string().starts_with(prefix)) found.push_back(std::stoi(id));
    }
    return found;
}

// The command lines of all the machine's processes, as any local user reads them (ps), read over
// and over on a thread of its own until Stop(). The run under watch waits for the process held
// (stopped with SIGSTOP) until a sweep has found the process that runs the program of the name
// watched for, and one more sweep has read every process of that moment: only then does the held
// process go on. So the sweeps are sure to have covered the run at work, however short it is.
class CommandLineWatch {
public:
    struct Sighting {
        pid_t pid = 0;
        std::string commandLine;  // its arguments joined by blanks
    };
    // A folder that gives away the program's real name: its own, and the one its command line
    // names it by.
    struct Folder {
        std::string path;
        uid_t owner = 0;
        mode_t mode = 0;
    };

    // whenFound is called on the watch's thread with the program's file, once it is found, while
    // the run still waits.
    using WhenFound = std::function<void(const fs::path&)>;

    CommandLineWatch(std::vector<std::string> secrets, std::string programName, pid_t held,
                     WhenFound whenFound = {})
        : m_secrets(std::move(secrets)),
          m_programName(std::move(programName)),
          m_held(held),
          m_whenFound(std::move(whenFound)) {
        m_thread = std::thread([this] { Watch(); });
    }
    ~CommandLineWatch() { Stop(); }

    CommandLineWatch(const CommandLineWatch&) = delete;
    CommandLineWatch& operator=(const CommandLineWatch&) = delete;

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (!m_released) ::kill(m_held, SIGCONT);
        m_released = true;
    }

    // After Stop(): each command line that held a secret, once per process.
    const std::vector<Sighting>& Leaks() const { return m_leaks; }
    // After Stop(): the program's process as first found, and the folders that name it.
    const std::optional<Sighting>& Program() const { return m_program; }
    const std::vector<Folder>& ProgramFolders() const { return m_folders; }

private:
    void Watch() {
        while (!m_stop) {
            const bool foundBefore = m_program.has_value();
            Sweep();
            if (foundBefore && !m_released) {
                ::kill(m_held, SIGCONT);
                m_released = true;
            }
        }
    }

    void Sweep() {
        // On this thread nothing may throw: the error codes' forms only.
        boost::system::error_code error;
        for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            const fs::path process = entry->path();
            const std::string id = process.filename().string();
            if (id.find_first_not_of("0123456789") != std::string::npos) continue;
            // A process that ended meanwhile has nothing left to show.
            std::string line = ReadFileIfPresent(process / "cmdline");
            if (line.empty()) continue;
            std::replace(line.begin(), line.end(), '\0', ' ');
            const pid_t pid = std::stoi(id);
            for (const std::string& secret : m_secrets) {
                if (line.find(secret) != std::string::npos && m_leaked.insert(pid).second) {
                    m_leaks.push_back({pid, line});
                }
            }
            if (!m_program) LookForProgram(process, pid);
        }
    }

    void LookForProgram(const fs::path& process, pid_t pid) {
        boost::system::error_code error;
        const fs::path program = fs::read_symlink(process / "exe", error);
        if (error || program.filename() != m_programName) return;
        // Read again, after the program: the line read before may be the one of the process that
        // was about to become it (the time bound's child before its exec), with another argv[0].
        std::string line = ReadFileIfPresent(process / "cmdline");
        if (line.empty()) return;
        std::replace(line.begin(), line.end(), '\0', ' ');
        m_program = Sighting{pid, line};
        fs::path calledBy = line.substr(0, line.find(' '));
        if (calledBy.is_relative()) calledBy = fs::read_symlink(process / "cwd", error) / calledBy;
        if (error) calledBy = "(unknown)/QuarnSetup";
        for (const fs::path& folder : {program.parent_path(), calledBy.parent_path()}) {
            struct stat status {};
            if (::stat(folder.c_str(), &status) != 0) status.st_mode = 07777;
            m_folders.push_back({folder.string(), status.st_uid, status.st_mode & 07777});
        }
        if (m_whenFound) m_whenFound(program);
    }

    const std::vector<std::string> m_secrets;
    const std::string m_programName;
    const pid_t m_held;
    const WhenFound m_whenFound;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    bool m_released = false;
    std::set<pid_t> m_leaked;
    std::vector<Sighting> m_leaks;
    std::optional<Sighting> m_program;
    std::vector<Folder> m_folders;
};

// A file that not even root can delete while it is pinned; unpinned again when this ends.
class PinnedFile {
public:
    ~PinnedFile() {
        if (!m_path.empty()) static_cast<void>(SetImmutable(m_path, false));
    }
    // Called once at most.
    bool Pin(const fs::path& path) {
        if (!SetImmutable(path, true)) return false;
        m_path = path;
        return true;
    }
    const fs::path& Path() const { return m_path; }

private:
    static bool SetImmutable(const fs::path& path, bool immutable) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) return false;
        int flags = 0;
        bool done = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(file);
        return done;
    }

    fs::path m_path;
};

// The machine's answer to --status, line by line.
std::vector<json> Status(const Machine& machine) {
    ChildOptions options;
    options.arguments = {"--status", "--json"};
    options.environment = {"QUARN_PLATFORM_ROOT=" + machine.Root().string()};
    const ChildResult result = RunChild(QUARN_SETUP_PATH, options);
    EXPECT_LE(result.exitCode, 1) << result.errors;
    std::vector<json> lines;
    std::istringstream stream(result.output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

// The host products the machine's --status lists.
std::vector<json> HostProducts(const Machine& machine) {
    std::vector<json> products;
    for (const json& line : Status(machine)) {
        if (line["type"] == "product" && line.value("side", "") == "host") products.push_back(line);
    }
    return products;
}

class Rollout : public ::testing::Test {
protected:
    void SetUp() override {
        // The machines' roots come from the inventory alone; the controller's home is its own.
        ::unsetenv("QUARN_PLATFORM_ROOT");
        ::setenv("HOME", (sandbox.Root() / "controller-home").c_str(), 1);
        ::setenv("ANSIBLE_NOCOLOR", "1", 1);
        // Ansible's own files on the "remote" side go to the remote user's home, not to HOME.
        ::setenv("ANSIBLE_REMOTE_TEMP", (sandbox.Root() / "controller-home/remote-tmp").c_str(), 1);
        fs::create_directories(sandbox.Root() / "controller-home");
        fs::copy(QUARN_ANSIBLE_FOLDER, controller, fs::copy_options::recursive);
        fs::current_path(controller);
    }

    void TearDown() override {
        // A failed test must not leave the host programs its rollouts started.
        for (const Machine& machine : machines) {
            for (const pid_t program : ProgramsRunningFrom(machine.Root()))
                ::kill(program, SIGKILL);
        }
        // Each portal puts back the trust store setting it found, so they go in reverse.
        for (auto machine = machines.rbegin(); machine != machines.rend(); ++machine)
            machine->portal.reset();
    }

    // Machines desk-1 ... desk-count, in that order in the inventory, so desk-1 alone is the first
    // batch; each has its portal knowing its code and serving its packages.
    void MakeMachines(int count) {
        for (int index = 1; index <= count; ++index) {
            Machine& machine = machines.emplace_back();
            machine.name = "desk-" + std::to_string(index);
            machine.folder = sandbox.Root() / machine.name;
            machine.code = CodeOf(static_cast<char>('a' + index));
            for (const fs::path& folder : {machine.Temp(), machine.Home()})
                fs::create_directories(folder);
            PortalData data;
            data.hosts[machine.code] = {kKey, "/files/host.msi", "/files/host.mst"};
            machine.portal = std::make_unique<DevPortal>(pki, data);
            const fs::path scratch = machine.folder / "packages";
            WriteSidePackage({"host", "qhstw32.exe", ReadFile(QUARN_IDLE_PROGRAM_PATH),
                              machine.InstallFolder("host")},
                             scratch, machine.portal->FilesFolder(), publisher);
            WriteSidePackage(
                {"guest", "qgstw32.exe", "#!/bin/sh\n", machine.InstallFolder("guest")}, scratch,
                machine.portal->FilesFolder(), publisher);
        }
    }

    // The inventory the example playbook runs on: every machine a host, some also guests.
    void WriteInventory() const {
        json hosts = json::object();
        json hostGroup = json::object();
        json guestGroup = json::object();
        for (const Machine& machine : machines) {
            hosts[machine.name] = {
                {"quarn_setup_portal", machine.portal->Address()},
                {"quarn_setup_configuration_code", machine.code},
                {"quarn_setup_work_folder", machine.WorkFolder().string()},
                {"quarn_setup_utility_folder", machine.UtilityFolder().string()},
                {"quarn_setup_timeout", machine.timeout},
                {"quarn_setup_lock_wait", machine.lockWait},
                {"quarn_setup_environment", machine.Environment(pki.RootFile())}};
            hosts[machine.name].update(machine.vars);
            hostGroup[machine.name] = nullptr;
            if (machine.guest) guestGroup[machine.name] = nullptr;
        }
        const json inventory = {{"all",
                                 {{"vars",
                                   {{"ansible_connection", "local"},
                                    {"ansible_python_interpreter", "/usr/bin/python3"},
                                    // The test is root already, and this machine has no sudo.
                                    {"ansible_become", false},
                                    {"quarn_setup_utility", QUARN_SETUP_PATH}}},
                                  {"hosts", hosts},
                                  {"children",
                                   {{"quarn_hosts", {{"hosts", hostGroup}}},
                                    {"quarn_guests", {{"hosts", guestGroup}}}}}}}};
        std::ofstream(Inventory().string()) << inventory.dump(2);
    }

    Playbook RunPlaybook(const std::vector<std::string>& extra = {}) const {
        WriteInventory();
        ChildOptions options;
        // Verbose: every task's result is in the output, where no code may be.
        options.arguments = {"-i", Inventory().string(), "--forks", "4", verbosity, playbookFile};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        options.limit = std::chrono::seconds(600);
        Playbook playbook;
        playbook.child = RunChild(QUARN_ANSIBLE_PLAYBOOK, options);
        EXPECT_FALSE(playbook.child.timedOut) << playbook.Output();
        playbook.recap = ReadRecap(playbook.child.output);
        return playbook;
    }

    Playbook RunRemoval() const { return RunPlaybook({"-e", "quarn_setup_state=absent"}); }

    fs::path Inventory() const { return sandbox.Root() / "inventory.yml"; }
    // The machine's logs on the controller, "<side>-<time>-<action>.log", oldest first.
    std::vector<std::string> ControllerLogs(const Machine& machine) const {
        std::vector<std::string> names;
        const fs::path folder = controller / "logs" / machine.name;
        if (!fs::is_directory(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        const auto time = [](const std::string& name) { return name.substr(name.find('-') + 1); };
        std::sort(names.begin(), names.end(),
                  [&time](const std::string& one, const std::string& other) {
                      return time(one) < time(other);
                  });
        return names;
    }
    // The newest; empty when there is none.
    fs::path ControllerLog(const Machine& machine) const {
        const auto names = ControllerLogs(machine);
        return names.empty() ? fs::path() : controller / "logs" / machine.name / names.back();
    }
    // The log names as side and action, oldest first: "host-install", ...
    std::vector<std::string> ControllerLogKinds(const Machine& machine) const {
        std::vector<std::string> kinds;
        static const std::regex name(R"(^(host|guest)-\d{8}T\d{12}Z-(\w+)\.log$)");
        for (const std::string& log : ControllerLogs(machine)) {
            std::smatch match;
            kinds.push_back(
                std::regex_match(log, match, name) ? match[1].str() + "-" + match[2].str() : log);
        }
        return kinds;
    }

    static int Sides(const Machine& machine) { return machine.guest ? 2 : 1; }

    void ExpectInstalled(const Machine& machine) const {
        SCOPED_TRACE(machine.name);
        const auto status = Status(machine);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.back()["installed"],
                  (machine.guest ? json{"host", "guest"} : json{"host"}));
        for (const json& line : status) {
            if (line["type"] != "product" || line["side"] != "host") continue;
            EXPECT_EQ(line["running"], true);
            EXPECT_EQ(line["enrolled"], true);
        }
        if (machine.guest) {
            EXPECT_NE(
                ReadFile(machine.Root() / "etc/xdg/mimeapps.list").find("x-scheme-handler/qrc="),
                std::string::npos);
        }
        EXPECT_TRUE(fs::is_empty(machine.Temp()));
        ExpectLogOnController(machine);
    }

    // The controller has the log of the machine's last run.
    void ExpectLogOnController(const Machine& machine) const {
        EXPECT_EQ(ReadFile(ControllerLog(machine)),
                  ReadFile(machine.WorkFolder() / "QuarnSetup.log"))
            << machine.name;
    }

    void ExpectNothingLeft(const Machine& machine) const {
        SCOPED_TRACE(machine.name);
        const auto status = Status(machine);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status.back()["installed"], json::array());
        EXPECT_FALSE(status.back().contains("error"));
        EXPECT_EQ(status.size(), 1u) << "products left: " << json(status).dump();
        for (const char* side : {"host", "guest"}) {
            EXPECT_FALSE(fs::exists(machine.InstallFolder(side) / "comprof.xml")) << side;
        }
        EXPECT_FALSE(
            fs::exists(machine.Root() / "usr/share/applications/quarn-qrc-handler.desktop"));
        EXPECT_EQ(ReadFileIfPresent(machine.Root() / "etc/xdg/mimeapps.list")
                      .find("x-scheme-handler/qrc"),
                  std::string::npos);
        EXPECT_TRUE(ProgramsRunningFrom(machine.Root()).empty());
        EXPECT_TRUE(fs::is_empty(machine.Temp()));
    }

    // No configuration code, nor the middle of one, in anything ansible said.
    void ExpectNoCode(const Playbook& playbook) const {
        std::vector<std::string> codes = {kUnknownCode};
        for (const Machine& machine : machines) codes.push_back(machine.code);
        for (const std::string& code : codes) {
            EXPECT_EQ(playbook.Output().find(SecretPart(code)), std::string::npos) << code;
        }
    }

    // The machine's portal serves this host package from now on.
    void ServeHost(const Machine& machine, const std::string& version,
                   const std::string& productCode = "") const {
        SidePackage package{"host", "qhstw32.exe", ReadFile(QUARN_IDLE_PROGRAM_PATH),
                            machine.InstallFolder("host")};
        package.version = version;
        package.productCode = productCode;
        WriteSidePackage(package, machine.folder / "packages", machine.portal->FilesFolder(),
                         publisher);
    }

    // servedCode: the product code of the package the portals serve next; empty for the same one.
    void ExpectFleetUpgrade(const std::string& servedCode, const std::string& productCode);

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    fs::path controller = sandbox.Root() / "controller";
    std::vector<Machine> machines;
    std::string verbosity = "-v";
    std::string playbookFile = "site.yml";
};

// Installs, finds everything there on the next run, removes, and finds nothing to remove. Each run
// that did something leaves a log of its own on the controller, and only those that did.
TEST_F(Rollout, InstallsOnEveryMachineOnceAndRemovesEverythingOnce) {
    MakeMachines(4);
    machines[0].guest = true;
    machines[3].vars["quarn_setup_log_keep"] = 1;

    const Playbook install = RunPlaybook();
    ASSERT_EQ(install.child.exitCode, 0) << install.Output();
    ExpectNoCode(install);
    for (const Machine& machine : machines) {
        EXPECT_EQ(install.Of(machine.name).changed, Sides(machine)) << machine.name;
        ExpectInstalled(machine);
    }

    const Playbook again = RunPlaybook();
    ASSERT_EQ(again.child.exitCode, 0) << again.Output();
    for (const Machine& machine : machines) {
        EXPECT_EQ(again.Of(machine.name).changed, 0) << machine.name;
        EXPECT_GT(again.Of(machine.name).ok, 0) << machine.name;
    }

    const Playbook removal = RunRemoval();
    ASSERT_EQ(removal.child.exitCode, 0) << removal.Output();
    for (const Machine& machine : machines) {
        EXPECT_EQ(removal.Of(machine.name).changed, Sides(machine)) << machine.name;
        ExpectNothingLeft(machine);
        ExpectLogOnController(machine);
    }

    const Playbook removalAgain = RunRemoval();
    ASSERT_EQ(removalAgain.child.exitCode, 0) << removalAgain.Output();
    for (const Machine& machine : machines) {
        EXPECT_EQ(removalAgain.Of(machine.name).changed, 0) << machine.name;
        ExpectNothingLeft(machine);
    }

    using Kinds = std::vector<std::string>;
    EXPECT_EQ(ControllerLogKinds(machines[0]),
              (Kinds{"host-install", "guest-install", "host-uninstall", "guest-uninstall"}));
    EXPECT_EQ(ControllerLogKinds(machines[1]), (Kinds{"host-install", "host-uninstall"}));
    EXPECT_EQ(ControllerLogKinds(machines[3]), Kinds{"host-uninstall"});
    // The utility's one copy stays for the next rollout, in a folder only root may enter.
    for (const Machine& machine : machines) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(machine.UtilityFolder())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"QuarnSetup"}) << machine.name;
        EXPECT_EQ(fs::status(machine.UtilityFolder()).permissions(), fs::owner_all) << machine.name;
    }
}

// The portal of the last machine does not know the code it is given: that machine, in the second
// batch, fails with the step and code of its run and its log on the controller, and the others
// are installed.
TEST_F(Rollout, MachineWithAnUnknownCodeFailsAlone) {
    MakeMachines(4);
    Machine& wrong = machines.back();
    wrong.code = kUnknownCode;

    const Playbook install = RunPlaybook();

    EXPECT_NE(install.child.exitCode, 0) << install.Output();
    ExpectNoCode(install);
    for (const Machine& machine : machines) {
        if (&machine == &wrong) continue;
        EXPECT_EQ(install.Of(machine.name).changed, 1) << machine.name;
        EXPECT_EQ(install.Of(machine.name).failed, 0) << machine.name;
        ExpectInstalled(machine);
    }
    EXPECT_EQ(install.Of(wrong.name).failed, 1) << install.Output();
    EXPECT_EQ(install.Of(wrong.name).changed, 0);
    EXPECT_NE(install.Output().find("Quarn host was not installed on " + wrong.name),
              std::string::npos)
        << install.Output();
    EXPECT_NE(install.Output().find("Step: get_configuration, code: "), std::string::npos);
    // The log's own last line closes the message.
    EXPECT_NE(install.Output().find("  Clean up ..."), std::string::npos);
    EXPECT_EQ(Status(wrong).back()["installed"], json::array());
    EXPECT_TRUE(fs::exists(ControllerLog(wrong)));
    EXPECT_TRUE(fs::is_empty(wrong.Temp()));
}

// A package that cannot be installed fails the first batch, one machine, and the rollout stops
// there: no other machine runs anything, not even the guest play.
TEST_F(Rollout, BadPackageStopsTheRolloutAfterTheFirstBatch) {
    MakeMachines(4);
    machines[2].guest = true;
    for (const Machine& machine : machines) {
        std::ofstream((machine.portal->FilesFolder() / "host.msi").string()) << "not a package";
    }

    const Playbook install = RunPlaybook();

    EXPECT_NE(install.child.exitCode, 0);
    EXPECT_EQ(install.Of(machines.front().name).failed, 1) << install.Output();
    EXPECT_EQ(Status(machines.front()).back()["installed"], json::array());
    EXPECT_NE(install.Output().find("Step: install, code: 1620 (installer)"), std::string::npos)
        << install.Output();
    for (std::size_t index = 1; index < machines.size(); ++index) {
        const Machine& machine = machines[index];
        EXPECT_EQ(install.recap.count(machine.name), 0u) << machine.name;
        EXPECT_TRUE(machine.portal->Requests().empty()) << machine.name;
        EXPECT_FALSE(fs::exists(machine.WorkFolder() / "QuarnSetup.log")) << machine.name;
    }
}

// A run that outlasts its time bound gets SIGTERM, cancels, rolls back and reports itself.
TEST_F(Rollout, RunPastItsTimeBoundIsCancelledAndFails) {
    MakeMachines(1);
    Machine& machine = machines.front();
    machine.timeout = 3;
    machine.portal->SetFaults({.getInfo = {"stall"}});

    const Playbook install = RunPlaybook();

    EXPECT_NE(install.child.exitCode, 0);
    EXPECT_EQ(install.Of(machine.name).failed, 1) << install.Output();
    EXPECT_NE(install.Output().find("outlasted its time bound of 3 seconds"), std::string::npos)
        << install.Output();
    EXPECT_NE(install.Output().find("Step: get_configuration, code: "), std::string::npos);
    EXPECT_NE(install.Output().find("exit status: 5, cancelled."), std::string::npos);
    ExpectNothingLeft(machine);
    EXPECT_TRUE(fs::exists(ControllerLog(machine)));
}

// A host installed by the utility itself, without the role.
void InstallHostDirectly(const Machine& machine) {
    const fs::path program =
        machine.folder / ("host," + machine.portal->Address() + "," + machine.code + ".exe");
    fs::copy_file(QUARN_SETUP_PATH, program);
    ChildOptions options;
    options.arguments = {"--accept-license", "--json"};
    options.environment = {"QUARN_PLATFORM_ROOT=" + machine.Root().string()};
    const ChildResult result = RunChild(program.string(), options);
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
}

// The machine's own setup lock, held as another setup on that machine would hold it.
std::unique_ptr<platform::LinuxInstanceLock> HoldSetupLock(const Machine& machine) {
    ::setenv("QUARN_PLATFORM_ROOT", machine.Root().c_str(), 1);
    auto lock = std::make_unique<platform::LinuxInstanceLock>();
    ::unsetenv("QUARN_PLATFORM_ROOT");
    EXPECT_EQ(lock->TryAcquire(), platform::InstanceLockResult::Acquired);
    return lock;
}

// A removal refused because another setup still runs when the wait for it is over writes no
// outcome and no log: the machine fails with the utility's own words and what is still installed,
// and the log an earlier run left in the working folder is not passed off as this run's.
TEST_F(Rollout, RemovalRefusedWhileAnotherSetupRunsSaysWhatIsLeft) {
    MakeMachines(1);
    Machine& machine = machines.front();
    machine.lockWait = 1;
    ASSERT_NO_FATAL_FAILURE(InstallHostDirectly(machine));
    fs::create_directories(machine.WorkFolder());
    std::ofstream((machine.WorkFolder() / "QuarnSetup.log").string()) << "an earlier run's log\r\n";

    const auto lock = HoldSetupLock(machine);
    const Playbook removal = RunRemoval();

    EXPECT_NE(removal.child.exitCode, 0);
    EXPECT_EQ(removal.Of(machine.name).failed, 1) << removal.Output();
    EXPECT_EQ(removal.Of(machine.name).changed, 0);
    EXPECT_NE(removal.Output().find("Quarn host was not removed from " + machine.name),
              std::string::npos)
        << removal.Output();
    EXPECT_NE(removal.Output().find(
                  "The utility ended without an outcome, exit status 3: Another Quarn Remote "
                  "Control setup is running on this machine; waiting up to 1 seconds"),
              std::string::npos)
        << removal.Output();
    EXPECT_NE(removal.Output().find(
                  "Another Quarn Remote Control setup is still running on this machine; the "
                  "wait for it is over."),
              std::string::npos);
    EXPECT_NE(removal.Output().find(
                  "Not removed: Quarn host 2.0.0 {5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10} in " +
                  machine.InstallFolder("host").string() + "."),
              std::string::npos);
    EXPECT_EQ(removal.Output().find("an earlier run's log"), std::string::npos);
    EXPECT_FALSE(fs::exists(ControllerLog(machine)));
    EXPECT_EQ(Status(machine).back()["installed"], json{"host"});
    EXPECT_TRUE(fs::is_empty(machine.Temp()));
}

// At the highest verbosity every task shows its arguments and its whole result, its clean-up's
// included; still no task shows a code, whether it installs, fails or removes.
TEST_F(Rollout, HighestVerbosityShowsNoCode) {
    MakeMachines(2);
    machines[1].code = kUnknownCode;
    verbosity = "-vvvvvv";

    const Playbook install = RunPlaybook();
    EXPECT_EQ(install.Of(machines[0].name).changed, 1) << install.Output();
    EXPECT_EQ(install.Of(machines[1].name).failed, 1);
    EXPECT_NE(install.Output().find("Step: get_configuration, code: "), std::string::npos)
        << install.Output();
    ExpectNoCode(install);

    const Playbook removal = RunRemoval();
    EXPECT_EQ(removal.child.exitCode, 0) << removal.Output();
    EXPECT_EQ(removal.Of(machines[0].name).changed, 1);
    ExpectNoCode(removal);
}

// While the rollout installs a host, no process on the machine (ansible's on both sides, the time
// bound, the utility and whatever it starts) has the code in its command line, where any local
// user reads it; and the utility's real name lies in folders only root may look into.
TEST_F(Rollout, NoProcessShowsTheCodeWhileAHostIsInstalled) {
    MakeMachines(1);
    const Machine& machine = machines.front();
    ASSERT_EQ(::kill(machine.portal->Pid(), SIGSTOP), 0);
    CommandLineWatch watch({SecretPart(machine.code)}, machine.HostSetupFileName(),
                           machine.portal->Pid());

    const Playbook install = RunPlaybook();
    watch.Stop();

    ASSERT_EQ(install.child.exitCode, 0) << install.Output();
    ExpectInstalled(machine);
    ASSERT_TRUE(watch.Program()) << "the utility was never seen at work";
    for (const auto& leak : watch.Leaks()) {
        ADD_FAILURE() << "process " << leak.pid << ": " << leak.commandLine;
    }
    for (const auto& folder : watch.ProgramFolders()) {
        EXPECT_EQ(folder.owner, 0u) << folder.path;
        EXPECT_EQ(folder.mode & 077, 0u) << folder.path << " has mode " << std::oct << folder.mode;
    }
}

// The utility's folder holds the setup file name until it is removed; a removal that fails on that
// very file fails the machine with the folder and the reason, the code blotted out of it.
TEST_F(Rollout, FolderThatCannotBeRemovedFailsTheMachineWithoutTheCode) {
    MakeMachines(1);
    const Machine& machine = machines.front();
    PinnedFile pinned;
    ASSERT_EQ(::kill(machine.portal->Pid(), SIGSTOP), 0);
    CommandLineWatch watch(
        {}, machine.HostSetupFileName(), machine.portal->Pid(),
        [&pinned](const fs::path& program) { static_cast<void>(pinned.Pin(program)); });

    const Playbook install = RunPlaybook();
    watch.Stop();

    ASSERT_FALSE(pinned.Path().empty()) << "the utility's file could not be pinned";
    EXPECT_EQ(install.Of(machine.name).failed, 1) << install.Output();
    EXPECT_NE(install.Output().find("The utility's folder " + pinned.Path().parent_path().string() +
                                    " could not be removed:"),
              std::string::npos)
        << install.Output();
    // The pinned file has three names in the folder; the removal stops at the first it meets, in
    // the folder's own order: the setup file name, whose code is blotted out, or a neutral one.
    const std::string said = install.Output();
    EXPECT_TRUE(said.find("[configuration code]") != std::string::npos ||
                said.find("not permitted: 'utility'") != std::string::npos ||
                said.find("not permitted: 'QuarnSetup'") != std::string::npos)
        << said;
    ExpectNoCode(install);
    EXPECT_EQ(Status(machine).back()["installed"], json{"host"});
}

// The fleet, at 2.0.0, is upgraded to the version wanted, which its portals offer by now: each
// machine then has that version alone and runs one host program, from the new files. The same
// rollout again finds every machine at that version and does not even ask the portal. The
// publishers' certificates are deployed on the way and, being the same, not again.
void Rollout::ExpectFleetUpgrade(const std::string& servedCode, const std::string& productCode) {
    for (const Machine& machine : machines) {
        ASSERT_NO_FATAL_FAILURE(InstallHostDirectly(machine));
        ServeHost(machine, "2.1.0", servedCode);
    }
    const std::vector<std::string> arguments = {
        "--diff", "-e", "quarn_setup_version=2.1.0", "-e",
        "quarn_setup_publishers=" + pki.RootFile().string()};

    const Playbook upgrade = RunPlaybook(arguments);
    ASSERT_EQ(upgrade.child.exitCode, 0) << upgrade.Output();
    ExpectNoCode(upgrade);
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.name);
        EXPECT_EQ(upgrade.Of(machine.name).changed, 2);  // the certificates and the side
        const auto products = HostProducts(machine);
        ASSERT_EQ(products.size(), 1u) << json(products).dump();
        EXPECT_EQ(products[0]["version"], "2.1.0");
        EXPECT_EQ(products[0]["product_code"], productCode);
        EXPECT_EQ(products[0]["running"], true);
        EXPECT_EQ(ProgramsRunningFrom(machine.InstallFolder("host")).size(), 1u);
        EXPECT_EQ(fs::status(machine.Root() / "etc/quarn-setup/publishers.pem").permissions(),
                  fs::owner_read | fs::owner_write | fs::group_read | fs::others_read);
    }
    EXPECT_NE(upgrade.Output().find("-version: 2.0.0\n+version: 2.1.0"), std::string::npos)
        << upgrade.Output();

    std::vector<std::size_t> requestsBefore;
    for (const Machine& machine : machines)
        requestsBefore.push_back(machine.portal->Requests().size());
    const Playbook again = RunPlaybook(arguments);
    ASSERT_EQ(again.child.exitCode, 0) << again.Output();
    for (std::size_t index = 0; index < machines.size(); ++index) {
        EXPECT_EQ(again.Of(machines[index].name).changed, 0) << machines[index].name;
        EXPECT_EQ(machines[index].portal->Requests().size(), requestsBefore[index])
            << machines[index].name;
    }
}

// The versions differ, the product code stays; at the highest verbosity no code shows.
TEST_F(Rollout, FleetUpgradesToTheVersionWantedOfTheSameProduct) {
    MakeMachines(2);
    verbosity = "-vvvvvv";
    ExpectFleetUpgrade("", "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}");
}

// A product of its own, of the same upgrade code: the old one goes.
TEST_F(Rollout, FleetUpgradesToTheVersionWantedOfANewProduct) {
    MakeMachines(2);
    const std::string productCode = "{7A3B4C5D-6E7F-4A8B-9C0D-1E2F3A4B5C6D}";
    ExpectFleetUpgrade(productCode, productCode);
}

// What the portal offers is weighed against what is installed and what is wanted, before anything
// is installed: a machine with 2.0.0 whose portal offers another version.
TEST_F(Rollout, OfferIsWeighedBeforeAnyInstallation) {
    struct Case {
        const char* name;
        std::string offered;
        json vars;
        std::string refusal;  // empty: the offer is installed
    };
    const std::vector<Case> cases = {
        {"downgrade",
         "1.5.0",
         {{"quarn_setup_state", "latest"}},
         "Quarn host 2.0.0 is installed and the portal offers 1.5.0: a downgrade, refused unless "
         "quarn_setup_allow_downgrade is true."},
        {"numeric parts", "2.0.10", {{"quarn_setup_state", "latest"}}, ""},
        {"another version than wanted",
         "2.1.0",
         {{"quarn_setup_version", "2.2.0"}},
         "The portal offers Quarn host 2.1.0, not the version wanted, 2.2.0."},
        {"downgrade allowed",
         "1.5.0",
         {{"quarn_setup_state", "latest"}, {"quarn_setup_allow_downgrade", true}},
         ""},
    };
    MakeMachines(static_cast<int>(cases.size()));
    for (std::size_t index = 0; index < cases.size(); ++index) {
        ASSERT_NO_FATAL_FAILURE(InstallHostDirectly(machines[index]));
        ServeHost(machines[index], cases[index].offered);
        machines[index].vars = cases[index].vars;
    }
    // One batch, so that a refusal does not end the rollout for the others.
    std::ofstream((controller / "one-batch.yml").string())
        << "- name: Quarn Host\n  hosts: quarn_hosts\n  gather_facts: false\n  roles:\n"
           "    - role: quarn_setup\n      vars:\n        quarn_setup_side: host\n";

    playbookFile = "one-batch.yml";
    const Playbook rollout = RunPlaybook();

    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& test = cases[index];
        const Machine& machine = machines[index];
        SCOPED_TRACE(test.name);
        const auto products = HostProducts(machine);
        ASSERT_EQ(products.size(), 1u);
        if (test.refusal.empty()) {
            EXPECT_EQ(rollout.Of(machine.name).changed, 1) << rollout.Output();
            EXPECT_EQ(products[0]["version"], test.offered);
        } else {
            EXPECT_EQ(rollout.Of(machine.name).failed, 1) << rollout.Output();
            EXPECT_EQ(rollout.Of(machine.name).changed, 0);
            EXPECT_NE(rollout.Output().find(test.refusal), std::string::npos) << rollout.Output();
            EXPECT_EQ(products[0]["version"], "2.0.0");
        }
        EXPECT_EQ(ProgramsRunningFrom(machine.InstallFolder("host")).size(), 1u);
    }
}

// A check changes nothing on any machine, and counts a change wherever a real run would make one:
// on a fresh machine, and on one whose portal offers an upgrade; not on one that is up to date.
// With --tags quarn_host, a machine that is also a guest is checked for its host alone.
TEST_F(Rollout, CheckChangesNothingAndCountsWhatARunWouldChange) {
    MakeMachines(3);
    Machine& fresh = machines[0];
    Machine& behind = machines[1];
    Machine& current = machines[2];
    fresh.guest = true;
    verbosity = "-vvv";
    ASSERT_NO_FATAL_FAILURE(InstallHostDirectly(behind));
    ASSERT_NO_FATAL_FAILURE(InstallHostDirectly(current));
    ServeHost(behind, "2.1.0");
    fs::create_directories(behind.WorkFolder());

    const Playbook check = RunPlaybook(
        {"--check", "--diff", "--tags", "quarn_host", "-e", "quarn_setup_state=latest"});

    ASSERT_EQ(check.child.exitCode, 0) << check.Output();
    ExpectNoCode(check);
    EXPECT_EQ(check.Of(fresh.name).changed, 1) << check.Output();
    EXPECT_EQ(check.Of(behind.name).changed, 1);
    EXPECT_EQ(check.Of(current.name).changed, 0);
    EXPECT_NE(check.Output().find("-version: (not installed)\n+version: 2.0.0"), std::string::npos);
    EXPECT_NE(check.Output().find("-version: 2.0.0\n+version: 2.1.0"), std::string::npos);
    // The result each machine reports at -v.
    EXPECT_NE(check.Output().find("previous_version: 2.0.0"), std::string::npos);
    EXPECT_TRUE(HostProducts(fresh).empty());
    EXPECT_FALSE(fs::exists(fresh.WorkFolder()));
    EXPECT_FALSE(fs::exists(fresh.UtilityFolder()));
    for (const Machine* machine : {&behind, &current}) {
        const auto products = HostProducts(*machine);
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(products[0]["version"], "2.0.0");
        EXPECT_EQ(ProgramsRunningFrom(machine->InstallFolder("host")).size(), 1u);
        EXPECT_FALSE(fs::exists(machine->UtilityFolder()));
        EXPECT_TRUE(fs::is_empty(machine->Temp()));
    }
    EXPECT_FALSE(fs::exists(behind.WorkFolder() / "QuarnSetup.log"));
    EXPECT_TRUE(fs::is_empty(fresh.Temp()));
}

}  // namespace
