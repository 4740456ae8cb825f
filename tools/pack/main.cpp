// pack: makes the packages and transforms the setup installs (pack --help).
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pack/package_signer.h"
#include "pack/package_writer.h"
// The shape the installer insists on, checked here so a wrong code fails now, not at install time.
#include "packages/package_properties.h"

namespace {

// Printed as is by --help.
constexpr char kHelp[] = R"(Usage:
  pack --payload DIR --product-code {GUID} [--upgrade-code {GUID}] [--name NAME]
       [--version VERSION] [--property NAME=VALUE]... --out FILE [--gzip]
       [--sign-key KEY --sign-cert CERT [--sign-chain CHAIN]]
  pack --transform [--property NAME=VALUE]... --out FILE
  pack --help

The first form writes a package, the second a transform.

A package is a tar archive (GNU format; gzip-compressed with --gzip) holding:
  package.json   {"ProductCode": "{GUID}", "UpgradeCode": "{GUID}",
                  "ProductName": "...", "ProductVersion": "...",
                  "Properties": {"INSTALLDIR": "/opt/...", "NAME": "value", ...}}
  payload/...    the files and folders to install; payload/a/b is installed as
                 INSTALLDIR/a/b. Only regular files and folders; the files'
                 executable bits are kept.
  manifest.json  with --sign-key and --sign-cert: the SHA-256 of package.json
                 and every payload entry's path, type, mode, size and the
                 SHA-256 of each block of 256 KiB of a file
  signature.p7s  the publisher's detached CMS signature (DER) of manifest.json,
                 carrying the signing certificate and the --sign-chain ones
The setup installs only signed packages whose publisher the machine trusts for
code signing (see docs/packages.md), unless its setup.conf allows unsigned ones.
The installer needs ProductCode (a 38-character code in braces) and an
INSTALLDIR property. ProductCode, UpgradeCode, ProductName and ProductVersion
are properties too. A value may name another property as [NAME]; it is
replaced by that property's value when the package is installed.

A transform is a JSON file {"Properties": {"NAME": "value", ...}} whose values
win over the package's; values given on the installer's command line win over
both.

Options:
  --payload DIR         folder whose content becomes payload/
  --product-code GUID   the product's code, e.g. {01234567-89AB-CDEF-0123-456789ABCDEF}
  --upgrade-code GUID   the code shared by every version of the product
  --name NAME           ProductName
  --version VERSION     ProductVersion
  --property NAME=VALUE a property (repeat for more)
  --out FILE            where to write
  --gzip                compress the package
  --sign-key KEY        the publisher's private key (PEM)
  --sign-cert CERT      the publisher's code-signing certificate (PEM)
  --sign-chain CHAIN    intermediate certificates to carry along (PEM)
  --transform           write a transform instead of a package
)";

// Filled by Parse. An empty string means the option was not given.
struct Options {
    bool help = false;
    bool transform = false;
    bool gzip = false;
    std::string payload;
    std::string out;
    pack::ProductDescription product;
    std::string signKey;
    std::string signCert;
    std::string signChain;
};

// Splits at the first '=', so "A=b=c" gives A the value "b=c", and "A=" gives it an empty value.
// An empty name is refused. A repeated name keeps its last value.
bool ReadProperty(const std::string& text, pack::Properties& properties) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    properties[text.substr(0, equals)] = text.substr(equals + 1);
    return true;
}

// The option's value, or nullopt (after saying so) when the arguments end before it.
std::optional<std::string> ValueOf(int argc, char** argv, int& at) {
    // Moves at past the value, so the caller's loop continues after it.
    if (at + 1 >= argc) {
        std::fprintf(stderr, "pack: %s needs a value\n", argv[at]);
        return std::nullopt;
    }
    return std::string(argv[++at]);
}

// Options come in any order. A value option given twice keeps its last value. The first unknown
// option or missing value stops parsing with nullopt, which main turns into exit code 2 even when
// --help was given.
std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    for (int at = 1; at < argc; ++at) {
        const std::string option = argv[at];
        std::string* target = nullptr;
        if (option == "--help")
            options.help = true;
        else if (option == "--transform")
            options.transform = true;
        else if (option == "--gzip")
            options.gzip = true;
        else if (option == "--payload")
            target = &options.payload;
        else if (option == "--out")
            target = &options.out;
        else if (option == "--sign-key")
            target = &options.signKey;
        else if (option == "--sign-cert")
            target = &options.signCert;
        else if (option == "--sign-chain")
            target = &options.signChain;
        else if (option == "--product-code")
            target = &options.product.productCode;
        else if (option == "--upgrade-code")
            target = &options.product.upgradeCode;
        else if (option == "--name")
            target = &options.product.productName;
        else if (option == "--version")
            target = &options.product.productVersion;
        else if (option == "--property") {
            // --property is handled apart because it adds to the property map instead of setting
            // one string.
            const std::optional<std::string> value = ValueOf(argc, argv, at);
            if (!value) return std::nullopt;
            if (!ReadProperty(*value, options.product.properties)) {
                std::fprintf(stderr, "pack: --property wants NAME=VALUE, not %s\n", value->c_str());
                return std::nullopt;
            }
            // Skips the shared value read below, since the value was already taken.
            continue;
        } else {
            std::fprintf(stderr, "pack: unknown option %s (see pack --help)\n", option.c_str());
            return std::nullopt;
        }
        // Flags leave target null and take no value.
        if (target == nullptr) continue;
        const std::optional<std::string> value = ValueOf(argc, argv, at);
        if (!value) return std::nullopt;
        *target = *value;
    }
    return options;
}

// The upgrade code is optional, so it is checked only when given.
const char* Invalid(const Options& options) {
    if (!platform::IsGuid(options.product.productCode)) return "--product-code";
    if (!options.product.upgradeCode.empty() && !platform::IsGuid(options.product.upgradeCode))
        return "--upgrade-code";
    return nullptr;
}

// Checks run in a fixed order, and the first gap found is reported. A transform needs only --out.
// Any signing option requires both --sign-key and --sign-cert, so "--sign-chain" alone is reported
// as a missing --sign-key.
const char* Missing(const Options& options) {
    if (options.out.empty()) return "--out";
    if (options.transform) return nullptr;
    if (options.payload.empty()) return "--payload";
    if (options.product.productCode.empty()) return "--product-code";
    const bool signing =
        !options.signKey.empty() || !options.signCert.empty() || !options.signChain.empty();
    if (signing && options.signKey.empty()) return "--sign-key";
    if (signing && options.signCert.empty()) return "--sign-cert";
    return nullptr;
}

// The signer the options name; nullptr, with error empty, for an unsigned package.
std::unique_ptr<pack::Signer> LoadSigner(const Options& options, std::string& error) {
    // No key means an unsigned package. When a key is given, Missing has already required the
    // certificate.
    if (options.signKey.empty()) return nullptr;
    return pack::Signer::Load({options.signKey, options.signCert, options.signChain}, error);
}

}  // namespace

// Exit codes: 2 for bad or missing options, 1 when loading the signer or writing fails, 0 on
// success.
int main(int argc, char** argv) {
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) return 2;
    if (options->help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (const char* missing = Missing(*options)) {
        std::fprintf(stderr, "pack: %s is needed (see pack --help)\n", missing);
        return 2;
    }
    // Product codes are checked only for packages; a transform carries only properties.
    if (const char* invalid = options->transform ? nullptr : Invalid(*options)) {
        std::fprintf(stderr, "pack: %s wants a code like {01234567-89AB-CDEF-0123-456789ABCDEF}\n",
                     invalid);
        return 2;
    }
    std::string failed;
    // The signer is loaded before anything is written, so a bad key or certificate stops the run
    // before writing starts.
    const std::unique_ptr<pack::Signer> signer =
        options->transform ? nullptr : LoadSigner(*options, failed);
    // An empty error here means the signer loaded or none was needed. Both writers report success
    // with an empty string.
    if (failed.empty()) {
        failed = options->transform
                     ? pack::WriteTransform(options->product.properties, options->out)
                     : pack::WritePackage(
                           options->payload, options->product, options->out,
                           options->gzip ? pack::Compression::Gzip : pack::Compression::None,
                           signer.get());
    }
    // The one message covers a signer failure and a write failure alike.
    if (!failed.empty()) {
        std::fprintf(stderr, "pack: %s\n", failed.c_str());
        return 1;
    }
    return 0;
}
