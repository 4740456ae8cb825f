#include "platform/windows/windows_package_installer.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/guid.h"
#include "platform/package_signature_texts.h"
#include "platform/setup_configuration.h"
#include "platform/windows/windows_text.h"
#include "platform/windows_installer_messages.h"

// After the headers above: the system's headers make macros of names (ERROR_SUCCESS, IDOK, ...)
// that those headers declare as constants of the same values.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <msi.h>
#include <msiquery.h>
// clang-format on

namespace platform {
namespace {

constexpr std::uint32_t kBadConfiguration = 1610;
constexpr DWORD kMessageFilter =
    INSTALLLOGMODE_PROGRESS | INSTALLLOGMODE_INFO | INSTALLLOGMODE_WARNING;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::string Utf8(const wchar_t* text, std::size_t size) {
    return NarrowText(std::wstring_view(text, size)).value_or(std::string());
}

std::string Hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// A name from a certificate goes into the log: control characters are shown, never written.
std::string Printable(const std::string& text) {
    std::string printable;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            printable += escaped;
        } else {
            printable += c;
        }
    }
    return printable;
}

// A text msi.dll fills into a caller's buffer, asked again with a larger one while it does not fit.
template <typename Fill>
UINT ReadText(Fill fill, std::string& value) {
    std::vector<char> buffer(256);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const UINT result = fill(buffer.data(), &size);
        if (result == ERROR_MORE_DATA) {
            buffer.resize(static_cast<std::size_t>(size) + 1);
            continue;
        }
        if (result == ERROR_SUCCESS) value.assign(buffer.data(), size);
        return result;
    }
    return ERROR_MORE_DATA;
}

// A handle of msi.dll, closed with the scope.
class MsiHandle {
public:
    MsiHandle() = default;
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    ~MsiHandle() {
        if (m_handle != 0) MsiCloseHandle(m_handle);
    }
    MSIHANDLE* Out() { return &m_handle; }
    MSIHANDLE Get() const { return m_handle; }

private:
    MSIHANDLE m_handle = 0;
};

// The handler is the installer's, process-wide; it is this call's only while the call runs. The
// installer gives back an earlier handler but not its filter or context, so nothing of this call
// stays reachable afterwards, and the earlier handler gets messages again only once its owner sets
// it anew.
class HandlerScope {
public:
    explicit HandlerScope(HandlerState& state)
        : m_previous(MsiSetExternalUIA(ExternalUiHandler, kMessageFilter, &state)) {}
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    ~HandlerScope() { MsiSetExternalUIA(m_previous, 0, nullptr); }

private:
    INSTALLUI_HANDLERA m_previous;
};

// What a package's signature says, as WinVerifyTrust left it.
struct PackageSignature {
    SignatureState state = SignatureState::Damaged;
    std::int32_t trustResult = 0;
    EncodedCertificate signer;
    std::vector<EncodedCertificate> presented;
    std::string subject;
    std::string problem;  // why the signer could not be read from an intact signature
};

EncodedCertificate Encoded(PCCERT_CONTEXT certificate) {
    return EncodedCertificate(certificate->pbCertEncoded,
                              certificate->pbCertEncoded + certificate->cbCertEncoded);
}

std::string SubjectOf(PCCERT_CONTEXT certificate) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, subject, type, nullptr, 0);
    if (length <= 1) return {};
    std::wstring text(length, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, subject, type, text.data(), length);
    return Printable(Utf8(text.c_str(), length - 1));
}

// The signer and the other certificates of the signature's one signer, from its message.
bool ReadSigner(HCRYPTMSG message, PackageSignature& signature) {
    DWORD signers = 0;
    DWORD size = sizeof signers;
    if (message == nullptr ||
        !CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) || signers != 1) {
        return false;
    }
    size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) return false;
    std::vector<unsigned char> info(size);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size))
        return false;
    const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message);
    if (store == nullptr) return false;
    const PCCERT_CONTEXT signer = CertGetSubjectCertificateFromStore(
        store, kEncoding, reinterpret_cast<PCERT_INFO>(info.data()));
    if (signer != nullptr) {
        signature.signer = Encoded(signer);
        signature.subject = SubjectOf(signer);
        for (PCCERT_CONTEXT other = CertEnumCertificatesInStore(store, nullptr); other != nullptr;
             other = CertEnumCertificatesInStore(store, other)) {
            if (!CertCompareCertificate(kEncoding, other->pCertInfo, signer->pCertInfo))
                signature.presented.push_back(Encoded(other));
        }
        CertFreeCertificateContext(signer);
    }
    CertCloseStore(store, 0);
    return signer != nullptr;
}

// Checks the Authenticode signature of the package open as file; the chain WinVerifyTrust builds
// is not the verdict (the publisher judge gives that), only whether the signature covers the
// package as it is. Revocation is not looked up here: the judge reads the machine's cached data.
PackageSignature CheckSignature(HANDLE file, const std::wstring& path) {
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    SetLastError(ERROR_SUCCESS);
    PackageSignature signature;
    signature.trustResult = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    signature.state = SignatureStateOf(signature.trustResult, GetLastError());
    if (signature.state != SignatureState::Unsigned && signature.state != SignatureState::Damaged) {
        const CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        if (!ReadSigner(provider != nullptr ? provider->hMsg : nullptr, signature))
            signature.problem = "the package's signature does not carry its signer's certificate";
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return signature;
}

std::string DamagedSignatureText(std::int32_t trustResult) {
    const auto code = static_cast<std::uint32_t>(trustResult);
    if (code == static_cast<std::uint32_t>(TRUST_E_BAD_DIGEST))
        return "the package was changed after it was signed";
    return "the package's signature cannot be verified (" + Hex(code) + ")";
}

// A property of an open package as its value stands; empty when it has none.
std::string PackageProperty(MSIHANDLE package, const char* name) {
    std::string value;
    ReadText(
        [&](char* buffer, DWORD* size) { return MsiGetPropertyA(package, name, buffer, size); },
        value);
    return value;
}

// A value formatted as the installer formats a property it sets: [NAME] is NAME's value.
std::string Formatted(MSIHANDLE package, const std::string& value) {
    if (value.find('[') == std::string::npos) return value;
    MsiHandle record;
    *record.Out() = MsiCreateRecord(0);
    if (record.Get() == 0 || MsiRecordSetStringA(record.Get(), 0, value.c_str()) != ERROR_SUCCESS)
        return value;
    std::string formatted;
    ReadText([&](char* buffer,
                 DWORD* size) { return MsiFormatRecordA(package, record.Get(), buffer, size); },
             formatted);
    return formatted;
}

std::optional<std::string> Present(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

InstalledProduct ProductOfPackage(MSIHANDLE package) {
    return InstalledProduct{PackageProperty(package, "ProductCode"),
                            PackageProperty(package, "UpgradeCode"),
                            PackageProperty(package, "ProductName"),
                            PackageProperty(package, "ProductVersion"),
                            Present(Formatted(package, PackageProperty(package, "SOURCELIST"))),
                            Present(PackageProperty(package, "KxInstallOverwrite"))};
}

// A target path ends in a separator; a folder is named without one, except a drive's root.
std::string FolderName(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The installer's texts, loaded once and kept: the process may ask for one at any time.
HMODULE InstallerTexts() {
    static const HMODULE module = LoadLibraryExW(L"msimsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

std::optional<std::string> InstallerText(std::uint32_t code) {
    const HMODULE module = InstallerTexts();
    if (module == nullptr || code > 0xFFFF) return std::nullopt;
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module, code, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return std::nullopt;
    return Trimmed(Utf8(text, static_cast<std::size_t>(length)));
}

std::optional<std::string> SystemText(std::uint32_t code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return std::nullopt;
    std::string narrow = Trimmed(Utf8(text, length));
    LocalFree(text);
    if (narrow.empty()) return std::nullopt;
    return narrow;
}

// The verdict on a signed package: what WinVerifyTrust found final, else the judge's (none: nobody
// is trusted). A cancel asked for while the judge reads is the user's exit.
std::uint32_t JudgeSigned(const PackageSignature& signature, const PublisherJudge* judge,
                          InstallObserver& observer, std::string& detail) {
    if (signature.state == SignatureState::Damaged) {
        detail = DamagedSignatureText(signature.trustResult);
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    if (!signature.problem.empty()) {
        detail = signature.problem;
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    if (signature.state == SignatureState::Revoked)
        return PublisherVerdictCode(PublisherVerdict::Revoked, signature.subject, {}, detail);
    if (signature.state == SignatureState::Distrusted || judge == nullptr)
        return PublisherVerdictCode(PublisherVerdict::Untrusted, signature.subject, {}, detail);
    bool cancelled = false;
    const auto keepReading = [&] {
        cancelled = !observer.KeepGoing();
        return !cancelled;
    };
    std::string problem;
    const PublisherVerdict verdict =
        judge->Judge(signature.signer, signature.presented, keepReading, problem);
    if (cancelled) return ERROR_INSTALL_USEREXIT;
    return PublisherVerdictCode(verdict, signature.subject, problem, detail);
}

// The request's package as a database with its transforms applied, in memory only.
std::uint32_t OpenTransformed(const InstallRequest& request, MsiHandle& database,
                              std::string& detail) {
    if (MsiOpenDatabaseA(request.package.c_str(), MSIDBOPEN_READONLY, database.Out()) !=
        ERROR_SUCCESS) {
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    for (const std::string& transform : request.transforms) {
        if (const UINT applied = MsiDatabaseApplyTransformA(database.Get(), transform.c_str(), 0)) {
            detail = "the transform " + transform + " cannot be applied (" +
                     std::to_string(applied) + ")";
            return ERROR_INSTALL_TRANSFORM_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

// The package of database, blind to what the machine has installed, with the request's properties
// set and the costing actions run: they resolve the folders and write nothing.
std::uint32_t ResolveFolders(const InstallRequest& request, const MsiHandle& database,
                             MsiHandle& package, std::string& detail) {
    const std::string opened = "#" + std::to_string(database.Get());
    if (const UINT result = MsiOpenPackageExA(
            opened.c_str(), MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, package.Out())) {
        return result;
    }
    for (const auto& [name, value] : request.properties) {
        if (const UINT set = MsiSetPropertyA(package.Get(), name.c_str(), value.c_str()))
            return set;
    }
    for (const char* action : {"CostInitialize", "FileCost", "CostFinalize"}) {
        if (const UINT done = MsiDoActionA(package.Get(), action)) {
            detail = std::string("the package's action ") + action + " failed (" +
                     std::to_string(done) + ")";
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

UINT TargetPath(MSIHANDLE package, const char* folder, std::string& path) {
    return ReadText(
        [&](char* buffer, DWORD* size) { return MsiGetTargetPathA(package, folder, buffer, size); },
        path);
}

}  // namespace

// The package, open for reading with writers, renames and deletions shut out.
class WindowsPackageInstaller::HeldPackage {
public:
    HeldPackage() = default;
    HeldPackage(const HeldPackage&) = delete;
    HeldPackage& operator=(const HeldPackage&) = delete;
    ~HeldPackage() {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }

    bool Open(const std::string& path) {
        m_path = WideText(path).value_or(std::wstring());
        if (m_path.empty()) return false;
        m_file = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_file != INVALID_HANDLE_VALUE;
    }
    HANDLE File() const { return m_file; }
    const std::wstring& Path() const { return m_path; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::wstring m_path;
};

int __stdcall ExternalUiHandler(void* context, unsigned int messageType, const char* message) {
    HandlerState& state = *static_cast<HandlerState*>(context);
    const bool progress = (messageType & 0xFF000000u) == INSTALLMESSAGE_PROGRESS;
    if (progress && state.cancelled) return IDCANCEL;
    try {
        const int answer = state.messages.Deliver(messageType, message);
        if (progress && answer == IDCANCEL) state.cancelled = true;
        return answer;
    } catch (...) {
        // Nothing may unwind through msi.dll; an observer that cannot follow ends the installation.
        state.cancelled = true;
        return IDCANCEL;
    }
}

SignatureState SignatureStateOf(std::int32_t trustResult, std::uint32_t lastError) {
    switch (static_cast<std::uint32_t>(trustResult)) {
        case ERROR_SUCCESS:
            return SignatureState::Intact;
        case static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE):
            // The same result stands for a signature that is there but cannot be read; the last
            // error tells the two apart.
            switch (lastError) {
                case static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE):
                case static_cast<std::uint32_t>(TRUST_E_SUBJECT_FORM_UNKNOWN):
                case static_cast<std::uint32_t>(TRUST_E_PROVIDER_UNKNOWN):
                    return SignatureState::Unsigned;
                default:
                    return SignatureState::Damaged;
            }
        case static_cast<std::uint32_t>(TRUST_E_SUBJECT_FORM_UNKNOWN):
        case static_cast<std::uint32_t>(TRUST_E_PROVIDER_UNKNOWN):
            return SignatureState::Unsigned;
        case static_cast<std::uint32_t>(TRUST_E_EXPLICIT_DISTRUST):
            return SignatureState::Distrusted;
        case static_cast<std::uint32_t>(CERT_E_REVOKED):
        case static_cast<std::uint32_t>(CRYPT_E_REVOKED):
            return SignatureState::Revoked;
        // The signature covers the package; only the chain displeased the system's policy, and
        // the chain is for the publisher judge, whose trust may differ from the system's roots.
        case static_cast<std::uint32_t>(CERT_E_EXPIRED):
        case static_cast<std::uint32_t>(CERT_E_VALIDITYPERIODNESTING):
        case static_cast<std::uint32_t>(CERT_E_ROLE):
        case static_cast<std::uint32_t>(CERT_E_PATHLENCONST):
        case static_cast<std::uint32_t>(CERT_E_CRITICAL):
        case static_cast<std::uint32_t>(CERT_E_PURPOSE):
        case static_cast<std::uint32_t>(CERT_E_ISSUERCHAINING):
        case static_cast<std::uint32_t>(CERT_E_MALFORMED):
        case static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT):
        case static_cast<std::uint32_t>(CERT_E_CHAINING):
        case static_cast<std::uint32_t>(CERT_E_UNTRUSTEDTESTROOT):
        case static_cast<std::uint32_t>(CERT_E_REVOCATION_FAILURE):
        case static_cast<std::uint32_t>(CERT_E_WRONG_USAGE):
        case static_cast<std::uint32_t>(CERT_E_UNTRUSTEDCA):
        case static_cast<std::uint32_t>(CERT_E_INVALID_POLICY):
        case static_cast<std::uint32_t>(CERT_E_INVALID_NAME):
        case static_cast<std::uint32_t>(TRUST_E_BASIC_CONSTRAINTS):
        case static_cast<std::uint32_t>(TRUST_E_CERT_SIGNATURE):
        case static_cast<std::uint32_t>(CRYPT_E_NO_REVOCATION_CHECK):
        case static_cast<std::uint32_t>(CRYPT_E_REVOCATION_OFFLINE):
            return SignatureState::Intact;
        default:
            return SignatureState::Damaged;
    }
}

std::uint32_t PublisherVerdictCode(PublisherVerdict verdict, const std::string& subject,
                                   const std::string& problem, std::string& detail) {
    if (verdict == PublisherVerdict::Trusted) return ERROR_SUCCESS;
    detail = verdict == PublisherVerdict::PublishersFileUnusable
                 ? problem
                 : PublisherVerdictText(verdict) + ": signed by " + subject;
    return ERROR_INSTALL_PACKAGE_REJECTED;
}

WindowsPackageInstaller::WindowsPackageInstaller(std::shared_ptr<const MachinePaths> paths)
    : m_paths(std::move(paths)) {}

void WindowsPackageInstaller::SetInternalUI(std::uint32_t level) {
    MsiSetInternalUI(static_cast<INSTALLUILEVEL>(level), nullptr);
}

void WindowsPackageInstaller::SetPublisherJudge(std::shared_ptr<const PublisherJudge> judge) {
    m_publishers = std::move(judge);
}

std::uint32_t WindowsPackageInstaller::InstallProduct(const InstallRequest& request,
                                                      InstallObserver& observer) {
    m_lastError.clear();
    try {
        HeldPackage held;
        if (const std::uint32_t code = CheckPackage(request.package, observer, true, held))
            return code;
        HandlerState state(observer);
        UINT result = ERROR_SUCCESS;
        {
            const HandlerScope handler(state);
            result =
                MsiInstallProductA(request.package.c_str(), InstallerCommandLine(request).c_str());
        }
        // Only now are all the information lines in, the property lines coming last.
        const InstalledProduct& product = state.messages.Product();
        if (!product.productCode.empty() || product.folder) observer.ProductResolved(product);
        return result;
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t WindowsPackageInstaller::VerifyPackage(const std::string& packagePath,
                                                     InstallObserver& observer) {
    m_lastError.clear();
    try {
        HeldPackage held;
        return CheckPackage(packagePath, observer, false, held);
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

// Opens the package into held and judges its signature under the machine's setup configuration,
// read first, as the other platforms do, so that a broken configuration fails every package.
// announce warns of an unsigned package that the configuration lets in.
std::uint32_t WindowsPackageInstaller::CheckPackage(const std::string& packagePath,
                                                    InstallObserver& observer, bool announce,
                                                    HeldPackage& held) {
    std::string error;
    const std::optional<SetupConfiguration> settings =
        ReadSetupConfiguration(m_paths->ConfigurationFile(), error);
    if (!settings) {
        m_lastError = error;
        return kBadConfiguration;
    }
    if (!held.Open(packagePath)) return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    const PackageSignature signature = CheckSignature(held.File(), held.Path());
    if (signature.state == SignatureState::Unsigned)
        return AllowUnsigned(*settings, observer, announce);
    return JudgeSigned(signature, m_publishers.get(), observer, m_lastError);
}

std::uint32_t WindowsPackageInstaller::AllowUnsigned(const SetupConfiguration& settings,
                                                     InstallObserver& observer, bool announce) {
    if (!settings.allowUnsignedPackages) {
        m_lastError = kUnsignedPackageText;
        return ERROR_INSTALL_PACKAGE_REJECTED;
    }
    if (announce) observer.Warning(UnsignedPackageAllowedText(m_paths->ConfigurationFile()));
    return ERROR_SUCCESS;
}

std::uint32_t WindowsPackageInstaller::InspectPackage(const InstallRequest& request,
                                                      InstallObserver& observer,
                                                      PackageIdentity& identity) {
    m_lastError.clear();
    try {
        HeldPackage held;
        if (const std::uint32_t code = CheckPackage(request.package, observer, true, held))
            return code;
        MsiHandle database;
        if (const std::uint32_t code = OpenTransformed(request, database, m_lastError)) return code;
        MsiHandle package;
        if (const std::uint32_t code = ResolveFolders(request, database, package, m_lastError))
            return code;
        const InstalledProduct product = ProductOfPackage(package.Get());
        observer.ProductResolved(product);
        std::string folder;
        if (TargetPath(package.Get(), "INSTALLDIR", folder) != ERROR_SUCCESS) {
            m_lastError = "the package names no folder INSTALLDIR";
            return ERROR_INSTALL_PACKAGE_INVALID;
        }
        identity = PackageIdentity{Upper(product.productCode), FolderName(folder)};
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t WindowsPackageInstaller::EnumRelatedProducts(const std::string& upgradeCode,
                                                           std::uint32_t index,
                                                           std::string& productCode) {
    if (!IsGuid(upgradeCode)) return ERROR_NO_MORE_ITEMS;
    char found[39] = {};
    const UINT result =
        MsiEnumRelatedProductsA(CanonicalGuid(upgradeCode).c_str(), 0, index, found);
    if (result == ERROR_SUCCESS) productCode = found;
    return result;
}

std::uint32_t WindowsPackageInstaller::ConfigureProductAbsent(const std::string& productCode,
                                                              InstallObserver& observer) {
    m_lastError.clear();
    if (!IsGuid(productCode)) return ERROR_UNKNOWN_PRODUCT;
    try {
        HandlerState state(observer);
        const HandlerScope handler(state);
        return MsiConfigureProductA(CanonicalGuid(productCode).c_str(), INSTALLLEVEL_DEFAULT,
                                    INSTALLSTATE_ABSENT);
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t WindowsPackageInstaller::GetProductInfo(const std::string& productCode,
                                                      const std::string& property,
                                                      std::string& value) {
    // The installer answers a code that is no product code as a bad parameter: no such product
    // is installed. Codes go to it in the one spelling it keeps them in.
    if (!IsGuid(productCode)) return ERROR_UNKNOWN_PRODUCT;
    try {
        const std::string canonical = CanonicalGuid(productCode);
        return ReadText(
            [&](char* buffer, DWORD* size) {
                return MsiGetProductInfoA(canonical.c_str(), property.c_str(), buffer, size);
            },
            value);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

std::optional<std::string> WindowsPackageInstaller::MessageText(std::uint32_t errorCode) const {
    try {
        if (auto text = InstallerText(errorCode)) return text;
        return SystemText(errorCode);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform
