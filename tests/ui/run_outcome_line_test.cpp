// The JSON line every run ends with: programs read it by key, but people diff and grep it, so its
// keys keep their order byte for byte, whichever run wrote it.

#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "resources/setup_version.h"
#include "ui/run_outcome_line.h"

using namespace engine;
using namespace install;
using namespace portal;

namespace {

using Json = nlohmann::ordered_json;

// Neither folder is UTF-8, so each path's exact bytes follow it in base64.
const std::string kFolder = "/opt/\xffhost";
// With this path the Plan row expects both log_file and log_file_base64. The rows that use
// "/root/QuarnSetup.log" or an empty path expect log_file alone.
const std::string kLog = "/var/\xfe.log";

// Sets every field that the Install row expects, and each one appears in the line in the order the
// tail lists it. The code 1603 is carried over verbatim as "code", and
// CodeSource::PackageInstaller is written as "installer".
RunOutcome FailedInstallation() {
    RunOutcome outcome;
    outcome.step = RunStep::Install;
    outcome.source = CodeSource::PackageInstaller;
    outcome.code = 1603;
    outcome.side = Side::Host;
    outcome.productCode = "{C0DE}";
    outcome.productName = "Quarn Host";
    outcome.productVersion = "2.0.0";
    outcome.installFolder = kFolder;
    return outcome;
}

// One removed host. RemovalFields writes it with "side" first and its folder under
// "install_folder", alongside the base64 form.
RemovalOutcome RemovedHost() {
    InstalledProduct host;
    host.side = Side::Host;
    host.productCode = "{C0DE}";
    host.name = "Quarn Host";
    host.version = "2.0.0";
    host.folder = kFolder;
    return {.succeeded = true, .cancelled = false, .removed = {host}};
}

// Adds one product the plan would remove. Its four values come out, in order, as product_code,
// product_name, product_version and folder, with folder_base64 after them.
RunOutcome PlanThatWouldReplace() {
    RunOutcome outcome = FailedInstallation();
    outcome.removes = {{"{E4}", "Quarn Host", "1.0.0", kFolder}};
    return outcome;
}

// One expected line. RunEnd's values after the action come out as exit_status, succeeded and
// cancelled: for example, {"uninstall", 5, false, true} gives 5, false and true.
struct LineCase {
    const char* name;
    ui::RunEnd end;
    // Built by the ui field function under test. Because it is an ordered_json, the keys keep the
    // order in which that function inserted them.
    Json fields;
    // Written as log_file. Only the non-UTF-8 kLog also gets a log_file_base64 key.
    std::string logFile;
    std::string tail;  // what follows the version

    // Prints only the row's name, so a failure names its case instead of dumping its JSON.
    friend std::ostream& operator<<(std::ostream& out, const LineCase& row) {
        return out << row.name;
    }
};

class OutcomeLine : public ::testing::TestWithParam<LineCase> {};

// Compares the whole line byte for byte, so a reordered, missing or extra key fails even where a
// parser would accept the line.
TEST_P(OutcomeLine, KeepsItsKeysInTheirOrder) {
    const LineCase& row = GetParam();
    // Every line starts with type, action and version in that order and ends with a newline. The
    // version comes from SetupVersion, so the test still holds after a version change.
    EXPECT_EQ(ui::RunOutcomeLine(row.end, row.fields, row.logFile),
              R"({"type":"outcome","action":")" + std::string(row.end.action) + R"(","version":")" +
                  std::string(resources::SetupVersion()) + "\"," + row.tail + "\n");
}

// The lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Runs, OutcomeLine,
    ::testing::Values(
        LineCase{"Install",
                 {"install", 1, false, false},
                 ui::SetupRunFields(FailedInstallation()),
                 "/root/QuarnSetup.log",
                 R"("exit_status":1,"succeeded":false,"cancelled":false,"step":"install",)"
                 R"("source":"installer","code":1603,"side":"host","product_code":"{C0DE}",)"
                 R"("product_name":"Quarn Host","product_version":"2.0.0",)"
                 R"("install_folder":"/opt/\\xffhost","install_folder_base64":"L29wdC//aG9zdA==",)"
                 R"("log_file":"/root/QuarnSetup.log"})"},
        // What a plan would remove comes after the folder, before the log.
        LineCase{"Plan",
                 {"plan", 1, false, false},
                 ui::PlanFields(PlanThatWouldReplace()),
                 kLog,
                 R"("exit_status":1,"succeeded":false,"cancelled":false,"step":"install",)"
                 R"("source":"installer","code":1603,"side":"host","product_code":"{C0DE}",)"
                 R"("product_name":"Quarn Host","product_version":"2.0.0",)"
                 R"("install_folder":"/opt/\\xffhost","install_folder_base64":"L29wdC//aG9zdA==",)"
                 R"("removes":[{"product_code":"{E4}","product_name":"Quarn Host",)"
                 R"("product_version":"1.0.0","folder":"/opt/\\xffhost",)"
                 R"("folder_base64":"L29wdC//aG9zdA=="}],)"
                 R"("log_file":"/var/\\xfe.log","log_file_base64":"L3Zhci/+LmxvZw=="})"},
        LineCase{
            "Uninstall",
            {"uninstall", 0, true, false},
            ui::RemovalFields(RemovedHost()),
            "/root/QuarnSetup.log",
            R"("exit_status":0,"succeeded":true,"cancelled":false,"removed":[{"side":"host",)"
            R"("product_code":"{C0DE}","product_name":"Quarn Host","product_version":"2.0.0",)"
            R"("install_folder":"/opt/\\xffhost","install_folder_base64":"L29wdC//aG9zdA=="}],)"
            R"("log_file":"/root/QuarnSetup.log"})"},
        LineCase{
            "UninstallCancelledEmpty",
            {"uninstall", 5, false, true},
            ui::RemovalFields(RemovalOutcome{.succeeded = false, .cancelled = true, .removed = {}}),
            "",
            R"("exit_status":5,"succeeded":false,"cancelled":true,"removed":[],)"
            R"("log_file":""})"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
