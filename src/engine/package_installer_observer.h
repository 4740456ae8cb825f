#pragma once

#include <atomic>

#include "install/install_progress.h"
#include "platform/message_target.h"
#include "platform/package_installer_service.h"

namespace engine {

struct RunContext;

// What the engine makes of the installer's account of an installation or removal: moves the page's
// progress bar, logs the programs the installer ended and its warnings, and, in a setup run, keeps
// the product and folder the installer resolved for the later steps. Every progress call answers
// false once stop is set, which has the installer roll back.
// Threads: called on the thread that runs the installer; stop may be set from any. Borrows the
// page, the flag and the run.
class PackageInstallerObserver final : public platform::InstallObserver {
public:
    // For the installation step of run: its page and stop flag, its progress state, and the
    // product facts it keeps.
    explicit PackageInstallerObserver(RunContext& run);
    // For a removal outside a setup run, with a progress state of its own.
    PackageInstallerObserver(platform::MessageTarget& page, const std::atomic<bool>& stop);
    PackageInstallerObserver(const PackageInstallerObserver&) = delete;
    PackageInstallerObserver& operator=(const PackageInstallerObserver&) = delete;

    bool PhaseBegins(std::int32_t total, bool backward, bool scripted) override;
    bool ActionStep(std::int32_t step) override;
    bool Advanced(std::int32_t ticks) override;
    bool KeepGoing() override;

    void ProgramEnded(const platform::EndedProgram& ended) override;
    void Warning(const std::string& text) override;
    void ProductResolved(const platform::InstalledProduct& product) override;

private:
    platform::MessageTarget& m_page;
    const std::atomic<bool>& m_stop;
    install::InstallProgressState m_ownProgress;
    install::InstallProgressState& m_progress;
    RunContext* const m_run;  // null outside a setup run
};

}  // namespace engine
