#pragma once

#include <cstdint>
#include <string>

#include "engine/setup_engine.h"

// Reaches the steps of an engine that is not started, so a test can run one step on its own thread.
class SetupEngineTestPeer {
public:
    explicit SetupEngineTestPeer(SetupEngine& engine) : m_engine(engine) {}

    std::int32_t Initialize() { return m_engine.Initialize(); }
    std::int32_t CleanUp() { return m_engine.CleanUp(); }
    const std::string& InstallerName() const { return m_engine.m_installerName; }
    const std::string& WorkFolder() const { return m_engine.m_workFolder; }
    const std::string& InstallFolder() const { return m_engine.m_installFolder; }
    void SetKind(InstallerKind kind) { m_engine.m_kind = kind; }
    // As the installation step does before it starts the installer.
    void ForgetInstallProgress() { m_engine.m_installProgress = InstallProgressState{}; }

private:
    SetupEngine& m_engine;
};
