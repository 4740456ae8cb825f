#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "engine/setup_engine.h"
#include "engine/transfer_progress.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "support/dev_portal.h"
#include "support/logged_run.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

// A test of transfers against a development portal: a sandbox with a PKI, a page that records
// what it is posted, a run that is never started (the context of the transfers' progress) and
// the machine's certificate checks. The portal is the test's to start.
class PortalFixture : public ::testing::Test {
protected:
    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    engine::RunContext run = LoggedRun(page, platform::LinuxPlatform());
    std::shared_ptr<const platform::CertificateChainEngine> chains =
        platform::LinuxPlatform().certificates;
    std::unique_ptr<DevPortal> portal;
};
