#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/installed_products.h"
#include "platform/machine_paths.h"
#include "platform/package_installer_service.h"
#include "platform/processes.h"

namespace install {

// Takes one installed Quarn product off the machine: ends the side's programs that run from the
// product's folder, has the installer remove the product, and only then deletes the profile files
// the setup wrote into the folder and the folder they kept. The installer rolls a removal that
// fails or is cancelled back, and nothing after it is done but starting again a host it ended.
// Threads: Remove runs on one thread, which also receives every observer call.
class Uninstaller {
public:
    // observer hears how the installer's removal goes; its stop rolls the removal back. It is
    // borrowed: it outlives the Uninstaller. paths name where the record of each side's product is
    // kept.
    Uninstaller(platform::InstallObserver& observer,
                std::shared_ptr<platform::PackageInstallerService> service,
                std::shared_ptr<const platform::Processes> processes,
                std::shared_ptr<const platform::MachinePaths> paths);

    enum class Result {
        Removed,          // the product, its profile files and its emptied folder are gone
        ProfileKept,      // the product is gone, but a profile file or its folder could not go
        ProgramsRunning,  // a program of the product could not be ended; nothing was removed
        NotRemoved,       // the installer failed or was cancelled and put everything back
    };

    Result Remove(const InstalledProduct& product);

private:
    bool EndRunningPrograms(const InstalledProduct& product);
    std::uint32_t EndProgramsOf(const InstalledProduct& product);
    std::uint32_t FindProgramsOf(const InstalledProduct& product,
                                 std::vector<platform::ProcessId>& programs) const;
    std::uint32_t FindRenamedProgramsOf(const InstalledProduct& product,
                                        std::vector<platform::ProcessId>& programs) const;
    std::uint32_t TerminateAll(const std::vector<platform::ProcessId>& programs) const;
    bool RemoveProduct(const std::string& productCode);
    void ForgetSide(const std::string& productCode) const;
    void RestartEndedHost(const InstalledProduct& product);
    void LogRemovalError(std::uint32_t result) const;

    platform::InstallObserver& m_observer;
    const std::shared_ptr<platform::PackageInstallerService> m_service;
    const std::shared_ptr<const platform::Processes> m_processes;
    const std::shared_ptr<const platform::MachinePaths> m_paths;
    bool m_endedPrograms = false;  // whether this removal ended programs of the product
};

}  // namespace install
