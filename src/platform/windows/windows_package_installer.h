#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/machine_paths.h"
#include "platform/package_installer_service.h"
#include "platform/publisher_judge.h"
#include "platform/setup_configuration.h"
#include "platform/windows_installer_messages.h"

namespace platform {

// The Windows Installer (msi.dll) behind the installer seam. Packages are MSI files whose
// Authenticode signature is checked with WinVerifyTrust and whose publisher is judged like on any
// platform before anything is installed; an unsigned one goes in only when the machine's setup
// configuration allows unsigned packages. The installer's messages reach the observer through
// WindowsInstallerMessages.
// Threads: one at a time (the installer's handler is process-wide); the observer of a call is
// called on the calling thread, during the call only.
class WindowsPackageInstaller final : public PackageInstallerService {
public:
    // Reads the machine's setup configuration where paths says it is, each time a package is
    // checked.
    explicit WindowsPackageInstaller(std::shared_ptr<const MachinePaths> paths);

    void SetInternalUI(std::uint32_t level) override;
    void SetPublisherJudge(std::shared_ptr<const PublisherJudge> judge) override;
    // The package is held open against writers from its check to the installer's return, so that
    // what is installed is what was checked.
    std::uint32_t InstallProduct(const InstallRequest& request, InstallObserver& observer) override;
    std::uint32_t VerifyPackage(const std::string& packagePath, InstallObserver& observer) override;
    // Opens the package with its transforms and the request's properties and runs the costing
    // actions, which write nothing; the folder is the target path of INSTALLDIR.
    std::uint32_t InspectPackage(const InstallRequest& request, InstallObserver& observer,
                                 PackageIdentity& identity) override;
    std::string LastErrorText() const override { return m_lastError; }
    std::uint32_t EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index,
                                      std::string& productCode) override;
    std::uint32_t ConfigureProductAbsent(const std::string& productCode,
                                         InstallObserver& observer) override;
    std::uint32_t GetProductInfo(const std::string& productCode, const std::string& property,
                                 std::string& value) override;
    // The installer's own text (msimsg.dll), else the system's; nullopt when neither has one.
    std::optional<std::string> MessageText(std::uint32_t errorCode) const override;

private:
    class HeldPackage;

    std::uint32_t CheckPackage(const std::string& packagePath, InstallObserver& observer,
                               bool announce, HeldPackage& held);
    std::uint32_t AllowUnsigned(const SetupConfiguration& settings, InstallObserver& observer,
                                bool announce);

    const std::shared_ptr<const MachinePaths> m_paths;
    std::shared_ptr<const PublisherJudge> m_publishers;
    std::string m_lastError;
};

// What ExternalUiHandler keeps for one installation or removal.
struct HandlerState {
    explicit HandlerState(InstallObserver& observer) : messages(observer) {}
    WindowsInstallerMessages messages;
    bool cancelled = false;
};

// The handler msi.dll is given (of its external UI handler type); context is the handler state of
// the call (HandlerState). Once it has answered a progress message with IDCANCEL it answers every
// later one so without asking the observer again, since the installer may ask again while it
// winds down.
int __stdcall ExternalUiHandler(void* context, unsigned int messageType, const char* message);

// How WinVerifyTrust judged a package's signature, from its result and the last error it left.
enum class SignatureState {
    Intact,      // the package is what was signed; the signer is for the publisher judge
    Unsigned,    // no signature the system can read
    Damaged,     // the package changed after signing, or the signature cannot be checked
    Distrusted,  // the administrator has marked the signer as not to be trusted
    Revoked,     // the signer's certificate is revoked
};
SignatureState SignatureStateOf(std::int32_t trustResult, std::uint32_t lastError);

// The code, and in detail the words, for a publisher's verdict on the signer named subject;
// problem is the judge's account when the publishers file is unusable.
std::uint32_t PublisherVerdictCode(PublisherVerdict verdict, const std::string& subject,
                                   const std::string& problem, std::string& detail);

}  // namespace platform
