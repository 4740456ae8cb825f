/*
 * Builds the JSON outcome line that each command writes last, and the command-specific fields it
 * carries. RunOutcomeLine writes the fixed keys first and copies the caller's fields after them in
 * their order. It adds log_file last. SetupRunFields, PlanFields and RemovalFields build those
 * fields from engine outcomes, and PlanFields extends SetupRunFields. Ordered JSON keeps keys in
 * insertion order, so every line starts with "type".
 */
#include "ui/run_outcome_line.h"

#include "resources/setup_version.h"
#include "ui/json_line.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

// An installed product carries its side and names its folder install_folder. An earlier product
// has no side here, and its folder key is plain "folder".
Json RemovedProductJson(const install::InstalledProduct& product) {
    Json entry{{"side", portal::SideName(product.side)},
               {"product_code", product.productCode},
               {"product_name", product.name},
               {"product_version", product.version}};
    PutPath(entry, "install_folder", product.folder);
    return entry;
}

Json EarlierProductJson(const engine::EarlierProduct& product) {
    Json entry{{"product_code", product.productCode},
               {"product_name", product.productName},
               {"product_version", product.productVersion}};
    PutPath(entry, "folder", product.folder);
    return entry;
}

}  // namespace

std::string RunOutcomeLine(const RunEnd& end, const Json& fields, const std::string& logFile) {
    Json line{{"type", "outcome"},
              {"action", end.action},
              {"version", resources::SetupVersion()},
              {"exit_status", end.exitStatus},
              {"succeeded", end.succeeded},
              {"cancelled", end.cancelled}};
    // Assigning to a key already present keeps that key's earlier place in an ordered object, so a
    // field cannot move ahead of the fixed keys.
    for (const auto& field : fields.items()) line[field.key()] = field.value();
    PutPath(line, "log_file", logFile);
    return JsonLine(line);
}

void WriteRunOutcomeLine(int fd, const RunEnd& end, const Json& fields,
                         const std::string& logFile) {
    WriteAll(fd, RunOutcomeLine(end, fields, logFile));
}

Json SetupRunFields(const engine::RunOutcome& outcome) {
    Json fields{{"step", engine::StepName(outcome.step)},
                {"source", engine::SourceName(outcome.source)},
                {"code", outcome.code},
                {"side", portal::SideName(outcome.side)},
                {"product_code", outcome.productCode},
                {"product_name", outcome.productName},
                {"product_version", outcome.productVersion}};
    PutPath(fields, "install_folder", outcome.installFolder);
    return fields;
}

Json PlanFields(const engine::RunOutcome& outcome) {
    // Starts as an empty array, so "removes" is written as [] when nothing would be removed rather
    // than left out.
    Json removes = Json::array();
    for (const engine::EarlierProduct& product : outcome.removes) {
        removes.push_back(EarlierProductJson(product));
    }
    // The removals are added after the setup fields, so "removes" comes after install_folder.
    Json fields = SetupRunFields(outcome);
    fields["removes"] = removes;
    return fields;
}

Json RemovalFields(const engine::RemovalOutcome& outcome) {
    // As with removes, "removed" is always present, even as an empty array.
    Json removed = Json::array();
    for (const install::InstalledProduct& product : outcome.removed) {
        removed.push_back(RemovedProductJson(product));
    }
    return Json{{"removed", removed}};
}

}  // namespace ui
