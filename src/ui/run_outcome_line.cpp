#include "ui/run_outcome_line.h"

#include "resources/setup_version.h"
#include "ui/json_line.h"

namespace ui {

nlohmann::ordered_json RunOutcomeLine(std::string_view action, const RunOutcome& outcome,
                                      int exitStatus) {
    nlohmann::ordered_json line{{"type", "outcome"},
                                {"action", action},
                                {"version", resources::SetupVersion()},
                                {"exit_status", exitStatus},
                                {"succeeded", outcome.succeeded},
                                {"cancelled", outcome.cancelled},
                                {"step", StepName(outcome.step)},
                                {"source", SourceName(outcome.source)},
                                {"code", outcome.code},
                                {"side", SideName(outcome.side)},
                                {"product_code", outcome.productCode},
                                {"product_name", outcome.productName},
                                {"product_version", outcome.productVersion}};
    PutPath(line, "install_folder", outcome.installFolder);
    return line;
}

}  // namespace ui
