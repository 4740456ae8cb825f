#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/package_installer_service.h"
#include "platform/system_macro_names.h"

// The Windows Installer speaks in text: an installation is asked for with a command line, and it
// answers with numbered progress fields and "Property(S): NAME = value" information lines. This
// adapter keeps that text at the edge of a Windows build, so that what lies above the installer
// seam sees requests, observer calls and a product. It needs nothing of Windows and is tested and
// fuzzed on any platform.

namespace platform {

// Values of the Windows Installer's message protocol: a message's kind in the top byte of its
// type, the filter bit of each kind, and the handler's answers.
inline constexpr std::uint32_t INSTALLMESSAGE_WARNING = 0x02000000;
inline constexpr std::uint32_t INSTALLMESSAGE_INFO = 0x04000000;
inline constexpr std::uint32_t INSTALLMESSAGE_PROGRESS = 0x0A000000;
inline constexpr std::uint32_t INSTALLLOGMODE_WARNING = 1u
                                                        << (INSTALLMESSAGE_WARNING >> 24);  // 0x4
inline constexpr std::uint32_t INSTALLLOGMODE_INFO = 1u << (INSTALLMESSAGE_INFO >> 24);     // 0x10
inline constexpr std::uint32_t INSTALLLOGMODE_PROGRESS =
    1u << (INSTALLMESSAGE_PROGRESS >> 24);  // 0x400
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The command line the Windows Installer takes for request: transforms="A;B" first, then each
// property as NAME=value, a value quoted ("" for a quote) when it is empty or holds a space or a
// quote. The package is not part of it.
std::string InstallerCommandLine(const InstallRequest& request);

// Reads a progress text ("1: 2 2: 100 ...") into fields, the last values of fields 1 to 4; whether
// it was taken. Values read before a text turns out bad stay stored.
bool ParseProgressFields(const char* text, std::int32_t (&fields)[4]);

// What follows the last marker of text that leaves a value, as the pattern "(.+MARKER)(.+)"
// matched against the whole text takes it: at least one character before the marker, at least
// one after it, and no line break anywhere in the text. nullopt when the text does not match.
// Plain searches: time in proportion to the text and no stack, whatever a package puts in a value.
std::optional<std::string> ValueAfterMarker(std::string_view text, std::string_view marker);

// The value of the line that reports exactly the property name (text beginning with
// "Property(S): NAME = "); nullopt for any other line, also one that merely mentions the name.
std::optional<std::string> ReportedProperty(std::string_view text, std::string_view name);

// The messages of one installation or removal, turned into calls of observer as they arrive, and
// the product their information lines name. One per installation: a progress message leaves out
// fields whose earlier values still count.
// Threads: the thread the installer calls its handler on.
class WindowsInstallerMessages {
public:
    explicit WindowsInstallerMessages(InstallObserver& observer) : m_observer(observer) {}

    // One message of the installer (INSTALLMESSAGE_ kind in the top byte); the handler's answer,
    // IDCANCEL once the observer asks to stop.
    int Deliver(std::uint32_t messageType, const char* message);

    // The product as the information lines named it so far; the Windows build hands it to the
    // observer's ProductResolved once the installer returns, since only then are all lines in.
    const InstalledProduct& Product() const { return m_product; }

private:
    bool FollowProgress(const char* text);
    void TakeInformation(const std::string& text);

    InstallObserver& m_observer;
    std::int32_t m_fields[4] = {0, 0, 0, 0};
    InstalledProduct m_product;
};

}  // namespace platform
