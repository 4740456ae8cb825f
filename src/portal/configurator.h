#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"
#include "platform/https_client.h"
#include "portal/portal_configuration.h"
#include "portal/setup_file_name.h"
#include "portal/side.h"

namespace portal {

class RequestSigner;

// The portal client of one run: checks the setup file name the run read, asks the portal for its
// endpoints, its time and the installation configuration. Accessors hand out copies of what it
// learned. Threads: used on the engine's task only.
class Configurator {
public:
    static constexpr std::int32_t PortalOk = 0;
    static constexpr std::int32_t PortalFailed = -1;
    static constexpr std::int32_t PortalCodeInvalid = -3;
    static constexpr std::int32_t PortalIncomplete = -2;

    // Which set of codes a result belongs to: the same number means different things in each.
    enum class Source { Portal, Transfer, PortalRefusal };

    // progress sees every transfer and must outlive the configurator; chains judges every server;
    // a request that receives nothing for stallSeconds fails (0: never).
    Configurator(SetupFileName setupFileName, platform::TransferObserver& progress,
                 std::shared_ptr<const platform::CertificateChainEngine> chains,
                 long stallSeconds = 0);

    // The whole exchange: name, endpoints, then the configuration. Returns a Portal code, a
    // transfer library code or the portal's own error code.
    std::int32_t RetrieveConfiguration();

    // Takes the address and configuration code from the setup file name; fails, and logs what it
    // found (never the code itself), when the name does not carry everything its side needs.
    std::int32_t ParseName();
    // Learns the time and configuration endpoints for this side.
    std::int32_t GetCloudInfo();
    // The portal's time as written in its answer; empty when it cannot be had.
    std::string GetTime();
    // Asks for the configuration, signed with the configuration code for a host.
    std::int32_t GetConfiguration();

    std::string GetMsiLocation() const { return m_configuration.msiLocation; }
    std::string GetMstLocation() const { return m_configuration.mstLocation; }
    std::string GetEnrollmentKey() const { return m_configuration.enrollmentKey; }
    std::string GetAddress() const { return m_address; }
    std::string GetPortalUrl() const { return m_configuration.portalUrl; }
    std::string GetConfigurationCode() const { return m_configurationCode; }
    // The set of codes the last result of RetrieveConfiguration came from.
    Source ResultSource() const { return m_source; }

    // How each answer's body is read, on its own so that any body can be tried against it.
    // Reads the endpoints of getInfo; a body that is not a usable answer leaves them as they were.
    void ReadCloudInfo(const std::string& body);
    // The time of the time answer; empty when the body is not a usable answer.
    std::string ReadTime(const std::string& body);
    // Returns the portal's error code; the configuration is read only when it is 0.
    std::int32_t ReadConfiguration(const std::string& body);

private:
    std::vector<std::string> ConfigurationHeaders(const RequestSigner& signer);
    std::int32_t CheckCompleteness() const;
    std::int32_t TransferFailed(std::int32_t code);
    platform::TransferResult Request(const std::string& url, std::vector<std::string> headers,
                                     bool explicitGet, std::string& body);

    platform::TransferObserver& m_progress;
    const platform::HttpsClient m_client;
    const SetupFileName m_setupFileName;
    const long m_stallSeconds;
    std::string m_address;
    std::string m_configurationCode;
    std::string m_deviceGetTimeUrl;
    std::string m_deviceConfigurationUrl;
    Side m_side = Side::Other;
    PortalConfiguration m_configuration;
    Source m_source = Source::Portal;
};

}  // namespace portal
