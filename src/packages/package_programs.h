#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "packages/package_progress.h"
#include "platform/processes.h"

namespace packages {

// The programs a product runs while the installer is about to replace or remove their files, ended
// first, as an installer closes the applications that hold files it must change: left running,
// they would go on from files that are gone, unseen by anything that looks for the product.
//
// A program is the product's when the file it runs is one of the product's files, or one of them
// that an installation or removal renamed aside (HiddenSibling) and perhaps deleted since; it is
// found by where its file lies, never by a name a rename changes. A program elsewhere, under the
// same name or in the same folder, is not the product's and is never touched; neither is the setup
// itself or what started it. Each is asked to end, and killed if it has not within kGrace; each one
// ended is told to the observer.
// Threads: the installing thread. Borrows the processes and the observer.
class ProgramsInUse {
public:
    static constexpr auto kGrace = std::chrono::seconds(5);

    ProgramsInUse(const platform::Processes& processes, platform::InstallObserver& observer)
        : m_processes(processes), m_observer(observer) {}

    // Ends the programs of files, which all lie in folder (a product's folder that passed the
    // record's checks; a system folder or one that is not absolute ends nothing). 0, or
    // ERROR_INSTALL_FAILURE when one could not be ended, FailureDetail saying which.
    std::uint32_t EndAll(const std::string& folder, const std::vector<std::string>& files);

    const std::string& FailureDetail() const { return m_failureDetail; }

private:
    bool End(const platform::RunningProgram& program);

    const platform::Processes& m_processes;
    platform::InstallObserver& m_observer;
    std::string m_failureDetail;
};

}  // namespace packages
