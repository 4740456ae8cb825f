/*
 * Runs the portal exchange for one setup run. It reads the address and configuration code from the
 * setup file name, asks getInfo for the time and configuration endpoints, and then asks for the
 * configuration. A host's configuration request is signed over the portal's time, so that request
 * is preceded by a time request. Each answer goes through ReadPortalAnswer. m_source records
 * whether a returned number is a Portal code, a transfer code or the portal's refusal code.
 */
#include "portal/configurator.h"

#include <exception>

#include <boost/property_tree/ptree.hpp>

#include "logging/global_logger.h"
#include "portal/certificate_check.h"
#include "portal/masked_code.h"
#include "portal/portal_answer.h"
#include "portal/request_signer.h"
#include "portal/setup_file_name.h"

namespace portal {

namespace {

using boost::property_tree::ptree;

// Sent with getInfo and time requests; the configuration request sends the host headers or none.
const std::vector<std::string> kJsonHeaders = {"Accept: application/json", "charsets: utf-8"};

// A path absent from the answer gives an empty string, which the callers treat as not learned.
std::string Text(const ptree& document, const char* path) {
    return document.get<std::string>(path, "");
}

}  // namespace

Configurator::Configurator(SetupFileName setupFileName, platform::TransferObserver& progress,
                           std::shared_ptr<const platform::CertificateChainEngine> chains,
                           long stallSeconds)
    : m_progress(progress),
      m_client(PortalHttpsClient(std::move(chains))),
      m_setupFileName(std::move(setupFileName)),
      m_stallSeconds(stallSeconds) {}

// Order matters: ParseName sets the side and address that GetCloudInfo uses, and GetCloudInfo sets
// the endpoints that GetConfiguration requests.
std::int32_t Configurator::RetrieveConfiguration() {
    const std::int32_t parsed = ParseName();
    if (parsed != PortalOk) return parsed;
    const std::int32_t info = GetCloudInfo();
    if (info != PortalOk) {
        SETUP_LOG(logging::file_only) << "GetCloudInfo: " << info;
        return info;
    }
    return GetConfiguration();
}

std::int32_t Configurator::ParseName() {
    const SetupFileName& parsed = m_setupFileName;
    // A name without a prefix has nothing to read, so no fields are copied.
    if (!parsed.prefix) {
        SETUP_LOG(logging::file_only) << "ParseName error";
        return PortalFailed;
    }
    // The fields are copied even when the name is incomplete, so the accessors and the log below
    // show what was found.
    m_side = parsed.side;
    m_address = parsed.address;
    m_configurationCode = parsed.configurationCode;
    if (parsed.Complete()) return PortalOk;
    // The code holds the key that signs the request: only its outline may reach the log.
    SETUP_LOG(logging::file_only) << "ParseName: address:[" << m_address << "] config_code:["
                                  << MaskedCode(m_configurationCode) << "] prefix:["
                                  << *parsed.prefix << "]";
    return PortalFailed;
}

std::int32_t Configurator::GetCloudInfo() {
    std::string body;
    const auto result =
        Request("https://" + m_address + "/portal/v2/getInfo", kJsonHeaders, false, body);
    // Without a transfer handle nothing was asked, and there is nothing to say.
    if (result.code == platform::TRANSFER_FAILED_INIT) return TransferFailed(result.code);
    if (!result.Ok()) {
        SETUP_LOG(logging::file_only) << "GetCloudInfo() CURL error:" << result.text;
        return TransferFailed(result.code);
    }
    // A body that cannot be read leaves both endpoints empty, so the check below turns it into
    // PortalFailed.
    ReadCloudInfo(body);
    // A side other than Host or Guest never gets a configuration endpoint, so for it this check
    // always fails.
    if (!m_deviceGetTimeUrl.empty() && !m_deviceConfigurationUrl.empty()) return PortalOk;
    SETUP_LOG(logging::file_only) << "GetCloudInfo() device_get_time:" << m_deviceGetTimeUrl
                                  << " device_configuration:" << m_deviceConfigurationUrl;
    return PortalFailed;
}

std::string Configurator::GetTime() {
    std::string body;
    const auto result = Request(m_deviceGetTimeUrl, kJsonHeaders, false, body);
    // Failures give an empty time, which the host's headers then carry as an empty date and
    // signature.
    if (result.code == platform::TRANSFER_FAILED_INIT) return {};
    if (!result.Ok()) {
        SETUP_LOG(logging::file_only) << "GetTime() CURL error:" << result.text;
        return {};
    }
    return ReadTime(body);
}

std::int32_t Configurator::GetConfiguration() {
    const RequestSigner signer(m_configurationCode.c_str());
    // Only a host signs, so only a host needs a valid code; a guest's request carries no headers.
    if (m_side == Side::Host && !signer.IsValid()) {
        SETUP_LOG(logging::file_only) << "GetConfiguration() key invalid ";
        return PortalCodeInvalid;
    }
    auto headers = m_side == Side::Host ? ConfigurationHeaders(signer) : std::vector<std::string>{};
    std::string body;
    const auto result = Request(m_deviceConfigurationUrl, std::move(headers), true, body);
    // Nothing was fetched, so the result depends on what the configuration already holds:
    // PortalIncomplete unless an earlier call filled it.
    if (result.code == platform::TRANSFER_FAILED_INIT) return CheckCompleteness();
    if (!result.Ok()) {
        SETUP_LOG(logging::file_only) << "GetConfiguration() CURL error:" << result.text;
        return TransferFailed(result.code);
    }
    const std::int32_t errorCode = ReadConfiguration(body);
    // A non-zero code is the portal's own refusal, so it is returned unchanged and tagged
    // PortalRefusal rather than Transfer.
    if (errorCode != 0) {
        SETUP_LOG(logging::file_only) << "GetConfiguration() error_code:" << errorCode;
        m_source = Source::PortalRefusal;
        return errorCode;
    }
    return CheckCompleteness();
}

// The headers of a host's request. The time is asked for while they are built, so its request
// completes before the configuration request starts; an empty value leaves its header out.
std::vector<std::string> Configurator::ConfigurationHeaders(const RequestSigner& signer) {
    std::vector<std::string> headers = {"Content-Length: 0",
                                        "x-quarn-config-code: " + m_configurationCode};
    const std::string time = GetTime();
    headers.push_back("x-quarn-date:" + time);
    // Hex needs two characters per digest byte plus a terminator. For example, a 32-byte digest
    // gives a 65-character buffer and a 64-character header value.
    std::string signature(2 * signer.DigestSize() + 1, '\0');
    const std::int32_t written =
        signer.SignHex(time.c_str(), nullptr, 0, signature.data(), signature.size());
    // A failed signing leaves the signature header present but empty.
    signature.resize(written > 0 ? 2 * signer.DigestSize() : 0);
    headers.push_back("x-quarn-signature:" + signature);
    return headers;
}

void Configurator::ReadCloudInfo(const std::string& body) {
    try {
        const ptree document = ReadPortalAnswer(body);
        m_deviceGetTimeUrl = Text(document, "apiconfig.device-get-time");
        // A side other than these two keeps the configuration endpoint as it was.
        if (m_side == Side::Host) {
            m_deviceConfigurationUrl = Text(document, "apiconfig.v3.device-configuration");
        } else if (m_side == Side::Guest) {
            m_deviceConfigurationUrl = Text(document, "apiconfig.v3.guest.get-configuration");
        }
    } catch (const std::exception&) {
        SETUP_LOG(logging::file_only) << "GetCloudInfo() json exception";
    }
}

std::string Configurator::ReadTime(const std::string& body) {
    try {
        // If the answer has no timestamp, the time is empty, just as when parsing fails.
        return Text(ReadPortalAnswer(body), "timestamp");
    } catch (const std::exception& error) {
        SETUP_LOG(logging::file_only) << "GetTime() json exception:" << error.what();
        return {};
    }
}

std::int32_t Configurator::ReadConfiguration(const std::string& body) {
    ptree document;
    try {
        // After a parse failure the document stays empty: error_code reads 0 and every field reads
        // empty, so the caller's completeness check gives PortalIncomplete.
        document = ReadPortalAnswer(body);
    } catch (const std::exception& error) {
        SETUP_LOG(logging::file_only) << "GetConfiguration() json exception:" << error.what();
    }
    // A code that is not an integer counts as no refusal.
    const std::int32_t errorCode = document.get<std::int32_t>("error_code", 0);
    if (errorCode != 0) return errorCode;
    m_configuration.msiLocation = Text(document, "MSI_location");
    m_configuration.mstLocation = Text(document, "MST_location");
    m_configuration.enrollmentKey = Text(document, "enrollment_key");
    m_configuration.portalUrl = Text(document, "portal_url");
    return 0;
}

// Every request by the same recipe: the server's certificate must name the portal's address, also
// when the URL names another host, and no more of an answer is kept than any answer needs.
platform::TransferResult Configurator::Request(const std::string& url,
                                               std::vector<std::string> headers, bool explicitGet,
                                               std::string& body) {
    // The third field is the portal address that the certificate is judged against.
    platform::HttpsRequest request{url, std::move(headers), m_address};
    request.explicitGet = explicitGet;
    request.stallSeconds = m_stallSeconds;
    // The limit is one byte over the largest accepted answer, so an oversized body still reaches
    // ReadPortalAnswer and is refused there instead of being accepted as truncated.
    return m_client.FetchToMemory(request, body, kMaxPortalAnswerBytes + 1, &m_progress);
}

// Marks the number as a transfer library code for ResultSource.
std::int32_t Configurator::TransferFailed(std::int32_t code) {
    m_source = Source::Transfer;
    return code;
}

std::int32_t Configurator::CheckCompleteness() const {
    const bool located =
        !m_configuration.msiLocation.empty() && !m_configuration.mstLocation.empty();
    const bool host = m_side == Side::Host;
    // Both sides need the MSI and MST locations. A host also needs the enrollment key; any other
    // side needs the portal URL.
    const bool complete = located && (host ? !m_configuration.enrollmentKey.empty()
                                           : !m_configuration.portalUrl.empty());
    if (complete) return PortalOk;
    if (host) {
        // The key's length tells the administrator what came; the key itself never reaches a log.
        SETUP_LOG(logging::file_only) << "GetConfiguration() msi:" << m_configuration.msiLocation
                                      << " mst:" << m_configuration.mstLocation << " key "
                                      << m_configuration.enrollmentKey.size();
    } else {
        SETUP_LOG(logging::file_only)
            << "GetConfiguration() msi:" << m_configuration.msiLocation
            << " mst:" << m_configuration.mstLocation << " url " << m_configuration.portalUrl;
    }
    return PortalIncomplete;
}

}  // namespace portal
