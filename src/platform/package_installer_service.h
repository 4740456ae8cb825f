#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/publisher_judge.h"
#include "platform/system_macro_names.h"

namespace platform {

// Product facts the installer keeps.
inline constexpr const char* INSTALLPROPERTY_INSTALLLOCATION = "InstallLocation";

// Levels of the installer's own user interface.
inline constexpr std::uint32_t INSTALLUILEVEL_NONE = 2;
inline constexpr std::uint32_t INSTALLUILEVEL_SOURCERESONLY = 0x100;
// How the log's line begins that tells of a program the installer ended because it ran from files
// it was about to replace or remove: "Ending program <id> (<file>): <how it went>".
inline constexpr char kEndedProgramInfo[] = "Ending program ";

// Result codes of the installer.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr std::uint32_t ERROR_INSTALL_USEREXIT = 1602;
inline constexpr std::uint32_t ERROR_INSTALL_FAILURE = 1603;
inline constexpr std::uint32_t ERROR_UNKNOWN_PRODUCT = 1605;
inline constexpr std::uint32_t ERROR_UNKNOWN_PROPERTY = 1608;
inline constexpr std::uint32_t ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619;
inline constexpr std::uint32_t ERROR_INSTALL_PACKAGE_INVALID = 1620;
inline constexpr std::uint32_t ERROR_INSTALL_TRANSFORM_FAILURE = 1624;
// The package is not signed, or not by a publisher this machine trusts.
inline constexpr std::uint32_t ERROR_INSTALL_PACKAGE_REJECTED = 1625;

// What an installation is asked to do: the package, the transforms applied to it in their order,
// then properties that win over the package's and the transforms'.
struct InstallRequest {
    std::string package;
    std::vector<std::string> transforms;
    std::map<std::string, std::string> properties;
};

// The product an installation resolved, as soon as its properties are known, whether or not the
// installation then succeeds. Codes and texts are as the package gives them, empty when it gives
// none; the folder and the overwrite flag are absent unless the package gives them a value.
struct InstalledProduct {
    std::string productCode;
    std::string upgradeCode;
    std::string name;
    std::string version;
    std::optional<std::string> folder;     // SOURCELIST: where the product's files are
    std::optional<std::string> overwrite;  // KxInstallOverwrite: "1" when a program is in the way
};

// A program the installer ended because it ran from files it was about to replace or remove.
struct EndedProgram {
    std::string process;  // its process id, as text
    std::string program;  // the file it ran from
    std::string outcome;  // how ending it went, in an administrator's words
};

// The line the log keeps for an ended program: "Ending program <id> (<file>): <how it went>".
inline std::string EndedProgramLine(const EndedProgram& ended) {
    return kEndedProgramInfo + ended.process + " (" + ended.program + "): " + ended.outcome;
}

// What the installer tells of one installation or removal while it runs. Every progress call
// answers whether to go on: false asks the installer to stop and roll back.
// Threads: called on the thread that called the installer.
class InstallObserver {
public:
    virtual ~InstallObserver() = default;

    // A new phase of total ticks begins, counted down when backward; scripted tells that the
    // phase is the one that runs the installation's script.
    virtual bool PhaseBegins(std::int32_t total, bool backward, bool scripted) = 0;
    // From now on each action moves the bar by step ticks.
    virtual bool ActionStep(std::int32_t step) = 0;
    // ticks more of the current phase are done.
    virtual bool Advanced(std::int32_t ticks) = 0;
    // Nothing to show, only the question whether to go on.
    virtual bool KeepGoing() = 0;

    virtual void ProgramEnded(const EndedProgram& ended) = 0;
    virtual void Warning(const std::string& text) = 0;
    virtual void ProductResolved(const InstalledProduct& product) = 0;
};

// Hears nothing and never asks to stop: for an installation whose account nobody reads.
class UnobservedInstall final : public InstallObserver {
public:
    bool PhaseBegins(std::int32_t, bool, bool) override { return true; }
    bool ActionStep(std::int32_t) override { return true; }
    bool Advanced(std::int32_t) override { return true; }
    bool KeepGoing() override { return true; }
    void ProgramEnded(const EndedProgram&) override {}
    void Warning(const std::string&) override {}
    void ProductResolved(const InstalledProduct&) override {}
};

// What a package would install, as the installation would record it.
struct PackageIdentity {
    std::string productCode;  // upper case
    // the folder INSTALLDIR names, with the request's transforms and properties applied
    std::string installFolder;
};

// The machine's package installer and its record of installed products.
// Threads: used from one thread at a time (the engine's task); the observer of a call is called
// on that thread, and only during the call.
class PackageInstallerService {
public:
    virtual ~PackageInstallerService() = default;

    // How much of its own user interface the installer shows; this product shows none.
    virtual void SetInternalUI(std::uint32_t level) = 0;

    // From now on, the publisher who signed a package is judged by judge; replaces any earlier
    // one. Without one, no publisher is trusted.
    virtual void SetPublisherJudge(std::shared_ptr<const PublisherJudge> judge) = 0;

    // Installs the request's package with its transforms and properties, telling observer how it
    // goes; a progress call answered false stops it and rolls it back (ERROR_INSTALL_USEREXIT).
    virtual std::uint32_t InstallProduct(const InstallRequest& request,
                                         InstallObserver& observer) = 0;
    // Checks, writing nothing, what InstallProduct checks of a package's publisher and signed
    // content before it writes: 0, or the code InstallProduct would refuse it with (and
    // LastErrorText then says why). A long check asks observer whether to go on.
    virtual std::uint32_t VerifyPackage(const std::string& packagePath,
                                        InstallObserver& observer) = 0;
    // Goes as far as InstallProduct goes before it writes (the package checked as VerifyPackage
    // checks it, its properties resolved with the request's transforms and properties, the folder
    // they name), then reads the payload for what InstallProduct would find only as it copies (a
    // file changed after signing), and no further: it writes nothing, not even to finish a removal
    // that was cut short. 0 with identity filled in, or the code InstallProduct would fail with.
    // Tells observer the product it resolved as InstallProduct does.
    virtual std::uint32_t InspectPackage(const InstallRequest& request, InstallObserver& observer,
                                         PackageIdentity& identity) = 0;
    // What went wrong in the last InstallProduct, VerifyPackage or InspectPackage, in an
    // administrator's words, when the installer can tell more than its code says (which file was
    // changed, whose signature it is); empty otherwise.
    virtual std::string LastErrorText() const = 0;
    // The index-th installed product with that upgrade code, into productCode; ERROR_NO_MORE_ITEMS
    // when there is none.
    virtual std::uint32_t EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index,
                                              std::string& productCode) = 0;
    // Removes an installed product (install level 0, install state absent), telling observer how
    // it goes; a progress call answered false stops it and puts everything back.
    virtual std::uint32_t ConfigureProductAbsent(const std::string& productCode,
                                                 InstallObserver& observer) = 0;
    // One fact the installer keeps about an installed product (INSTALLPROPERTY_ names), into
    // value; ERROR_UNKNOWN_PRODUCT when it is not installed, ERROR_UNKNOWN_PROPERTY for a fact the
    // installer does not keep.
    virtual std::uint32_t GetProductInfo(const std::string& productCode,
                                         const std::string& property, std::string& value) = 0;

    // The installer's text for an error code, when it has one.
    virtual std::optional<std::string> MessageText(std::uint32_t errorCode) const = 0;
};

}  // namespace platform
