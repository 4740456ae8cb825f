/*
 * Tests the Windows registry wrapper, and the URI scheme registration built on it, against the
 * machine's real registry. Results are read back with the raw registry calls through DumpKey,
 * which prints every key and value below a scheme as text sorted by name without regard to case,
 * so whole states can be compared as strings. The RealRegistry fixture clears the test scheme and
 * its neighbour, plants the neighbour under both roots and records its dump; most tests then
 * require that dump unchanged, showing no call reached the neighbour. Parameter rows cover value
 * types and sizes, error numbers, registration targets, altered values, unusable fields and
 * incomplete registrations.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/uri_scheme_windows.h"
#include "platform/windows/windows_registry.h"

using namespace std::string_literals;
using integration::uri_scheme::WindowsUriScheme;
using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::RegistryValueType;
using uri_scheme::RegistryTarget;

namespace {

// A scheme of the tests' own, so that a run on a real machine leaves its "qrc" alone, and a
// neighbour whose name starts like it.
const std::wstring kScheme = L"quarn-test";
// Its name begins with the whole scheme name, so a match on a prefix rather than the full key name
// would reach it.
const std::wstring kNeighbour = L"quarn-testx";
const std::string kDescription = "Quarn Remote Control";
// The program path is quoted because it contains blanks; %1 is left for the system to replace with
// the URI.
const std::string kCommand = R"("C:\Program Files\Quarn\qgst.exe" "/URI:%1")";
// A default-constructed error_code holds 0, the value Register and Unregister are expected to
// return on success.
const std::error_code kSuccess;

// Wraps a number in the integration's Windows category so it compares equal to what the scheme
// calls return; the same number in another category would not.
std::error_code SystemError(int code) {
    return {code, integration::uri_scheme::WindowsCategory()};
}

std::string Shown(const std::wstring& text) {
    std::string shown;
    for (const wchar_t c : text) {
        if (c == 0) {
            shown += "\\0";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Used only as a sort key, so the dump's order does not depend on how a name was capitalised.
std::wstring Lowered(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The registry below a key as the system's own calls read it, apart from the class under test:
// a line per key and per value, values as `<key> : <name, @ for the default> = <type> <size in
// bytes> "<UTF-16 text>"`, in name order.
void DumpKey(HKEY parent, const std::wstring& subKey, const std::string& shownAs,
             std::ostream& out) {
    HKEY key = nullptr;
    // A key that does not exist prints nothing at all, so the dump of an unregistered scheme has
    // no line for it.
    if (RegOpenKeyExW(parent, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    out << shownAs << '\n';
    std::vector<std::pair<std::wstring, std::string>> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        DWORD type = 0;
        BYTE data[1024];
        DWORD size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        // Reads the data as size / 2 UTF-16 units, NULs included, so "abc" stored with its NUL
        // shows as abc\0 with size 8; data of other types is shown the same way.
        std::wstring text(reinterpret_cast<const wchar_t*>(data), size / 2);
        std::ostringstream line;
        line << shownAs << " : " << (nameLength == 0 ? "@" : Shown(std::wstring(name, nameLength)))
             << " = " << type << " " << size << " \"" << Shown(text) << "\"";
        // Each line keeps its lowered name beside it, so the sort orders values by name regardless
        // of case.
        values.emplace_back(Lowered(std::wstring(name, nameLength)), line.str());
    }
    std::sort(values.begin(), values.end());
    for (const auto& [name, line] : values) out << line << '\n';
    std::vector<std::wstring> keys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        keys.emplace_back(name, nameLength);
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return Lowered(a) < Lowered(b); });
    // Recurses with the opened key as parent and extends the shown path, so nested keys follow
    // their parent's values, each subtree in name order.
    for (const auto& name : keys) DumpKey(key, name, shownAs + "\\" + Shown(name), out);
    RegCloseKey(key);
}

// The trailing backslash lets a scheme name be appended directly to form the user's classes path.
const wchar_t* const kUserClasses = L"Software\\Classes\\";

// Our scheme and its neighbour under both roots.
std::string Dump() {
    std::ostringstream out;
    // The scheme comes before its neighbour, and under each name HKCR before HKCU; a test that
    // inserts the scheme's lines into the untouched dump relies on this order.
    for (const auto& name : {kScheme, kNeighbour}) {
        DumpKey(HKEY_CLASSES_ROOT, name, "HKCR\\" + Shown(name), out);
        DumpKey(HKEY_CURRENT_USER, kUserClasses + name, "HKCU\\" + Shown(name), out);
    }
    return out.str();
}

void RemoveTestKeys() {
    for (const auto& name : {kScheme, kNeighbour}) {
        // Removes whole trees, the user's classes first; the results are not checked, since the
        // keys may not exist.
        RegDeleteTreeW(HKEY_CURRENT_USER, (kUserClasses + name).c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, name.c_str());
    }
}

// What registering leaves below a root: strings as UTF-16 with their NUL, "URL Protocol" with no
// data at all.
std::string Registered(const std::string& key) {
    // Each string line shows type 1 and 2 × (length + 1) bytes: the 20-character description gives
    // 42 bytes and ends in \0, while an empty text gives size 0 and no \0, as "URL Protocol" is
    // written.
    const auto line = [&](const std::string& below, const std::string& name,
                          const std::string& text) {
        return key + below + " : " + name + " = 1 " +
               std::to_string(text.empty() ? 0 : 2 * (text.size() + 1)) + " \"" + text +
               (text.empty() ? "" : "\\0") + "\"\n";
    };
    // The expected block lists the scheme key's values, then DefaultIcon holding the command with
    // ",1", then shell, shell\open and shell\open\command; keys without values show only their own
    // line.
    return key + "\n" + line("", "@", kDescription) + line("", "URL Protocol", "") + key +
           "\\DefaultIcon\n" + line("\\DefaultIcon", "@", kCommand + ",1") + key + "\\shell\n" +
           key + "\\shell\\open\n" + key + "\\shell\\open\\command\n" +
           line("\\shell\\open\\command", "@", kCommand);
}

// A value put in place through the registry under test, creating the keys on the way.
void Put(platform::Registry& registry, RegistryKey root, const std::string& path,
         const std::string& name, const RegistryValue& value) {
    // An ASSERT here returns from Put alone, not from the calling test.
    RegistryKey key{};
    ASSERT_EQ(registry.CreateKey(root, path, RegistryAccess::write, key), 0u) << path;
    EXPECT_EQ(registry.SetValue(key, name, value.type, value.data), 0u);
    // The key is closed whatever SetValue answered.
    registry.CloseKey(key);
}

// Copies the bytes as they are; callers use std::string literals with the s suffix so embedded
// NULs stay in the data.
RegistryValue Sz(const std::string& bytes, RegistryValueType type = RegistryValueType::sz) {
    return {type, {bytes.begin(), bytes.end()}};
}

// The real registry of the machine, with the test's keys taken away before and after, and a
// neighbour under both roots that no call of ours may touch.
class RealRegistry : public ::testing::Test {
protected:
    RealRegistry() {
        RemoveTestKeys();
        for (const auto root : {RegistryKey::classes_root, RegistryKey::current_user}) {
            // classes_root gets the bare scheme name, current_user the path below
            // Software\Classes, the same layout the scheme calls write under each target.
            const std::string below = root == RegistryKey::classes_root
                                          ? "quarn-testx"
                                          : "Software\\Classes\\quarn-testx";
            // Each neighbour string includes its NUL, as a registered value does.
            Put(*registry, root, below, "", Sz("Neighbour\0"s));
            Put(*registry, root, below + "\\DefaultIcon", "", Sz("n.exe,1\0"s));
            Put(*registry, root, below + "\\shell\\open\\command", "", Sz("n.exe\0"s));
        }
        // Recorded after planting, so untouched holds the neighbour's keys, and every later
        // comparison against it requires them unchanged.
        untouched = Dump();
    }
    ~RealRegistry() override { RemoveTestKeys(); }

    std::shared_ptr<platform::WindowsRegistry> registry =
        std::make_shared<platform::WindowsRegistry>();
    // Registers through the same registry object the test reads and writes with.
    WindowsUriScheme scheme{registry, "quarn-test", kDescription, kCommand};
    std::string untouched;
};

// Each row stores a value and reads it back through the class; the system holds strings as
// UTF-16 of twice the size, everything else byte for byte.
struct ValueCase {
    const char* name;
    RegistryValueType type;
    std::string bytes;
    DWORD storedSize;

    friend std::ostream& operator<<(std::ostream& out, const ValueCase& row) {
        return out << row.name;
    }
};

class RealRegistryValues : public RealRegistry, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(RealRegistryValues, ReadBackExactlyAsStored) {
    const auto& row = GetParam();
    // The value name is the UTF-8 form of "välue"; the raw read below uses the wide form of that
    // name.
    Put(*registry, RegistryKey::current_user, "Software\\Classes\\quarn-test", "v\xc3\xa4lue",
        Sz(row.bytes, row.type));

    RegistryKey key{};
    // Key path and value name are given in other capitals, so the read also shows the class finds
    // both without regard to case.
    ASSERT_EQ(registry->OpenKey(RegistryKey::current_user, "SOFTWARE\\classes\\QUARN-TEST",
                                RegistryAccess::read, key),
              0u);
    RegistryValue read;
    EXPECT_EQ(registry->QueryValue(key, "V\xc3\x84LUE", read), 0u);
    EXPECT_EQ(registry->CloseKey(key), 0u);
    EXPECT_EQ(read.type, row.type);
    EXPECT_EQ(std::string(read.data.begin(), read.data.end()), row.bytes);

    // Reads only the stored size straight from the system, to see how the class converted the
    // bytes on the way in.
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\quarn-test", 0, KEY_READ, &raw),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(raw, L"v\u00e4lue", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    RegCloseKey(raw);
    // Strings are stored as UTF-16: "abc" with or without its NUL gives 8 or 6 bytes, and "Grüße"
    // with its NUL, 8 bytes of UTF-8 but 6 characters, gives 12; binary and number data keep their
    // byte count.
    EXPECT_EQ(size, row.storedSize);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RealRegistryValues,
    ::testing::Values(ValueCase{"StringWithItsNul", RegistryValueType::sz, "abc\0"s, 8},
                      // The system would add a NUL to a string given without, were one next in
                      // memory.
                      ValueCase{"StringWithoutNul", RegistryValueType::sz, "abc", 6},
                      ValueCase{"NoDataAtAll", RegistryValueType::sz, "", 0},
                      ValueCase{"JustANul", RegistryValueType::sz, "\0"s, 2},
                      ValueCase{"BytesAfterTheNul", RegistryValueType::sz, "ab\0cd\0"s, 12},
                      ValueCase{"NotAscii", RegistryValueType::sz,
                                "Gr\xc3\xbc\xc3\x9f"
                                "e\0"s,
                                12},
                      ValueCase{"ExpandableString", RegistryValueType::expand_sz, "%TEMP%\0"s, 14},
                      ValueCase{"Binary", RegistryValueType::binary, "\x01\x00\xff"s, 3},
                      ValueCase{"Number", RegistryValueType::dword, "\x2a\x00\x00\x00"s, 4}),
    [](const auto& row) { return std::string(row.param.name); });

// Follows one key through its life; each answer is the system's own error number passed on
// unchanged, 0 for success.
TEST_F(RealRegistry, AnswersWithTheSystemsCodes) {
    RegistryKey ours{};
    ASSERT_EQ(registry->CreateKey(RegistryKey::current_user, "Software\\Classes\\quarn-test\\shell",
                                  RegistryAccess::write, ours),
              0u);
    ASSERT_EQ(registry->CloseKey(ours), 0u);
    RegistryKey opened{};
    EXPECT_EQ(registry->OpenKey(RegistryKey::current_user, "Software\\Classes\\quarn-test\\none",
                                RegistryAccess::read, opened),
              2u);
    // A failed open yields none in the out key.
    EXPECT_EQ(opened, RegistryKey::none);
    ASSERT_EQ(registry->OpenKey(RegistryKey::current_user, "Software\\Classes\\quarn-test",
                                RegistryAccess::read, ours),
              0u);
    RegistryValue value;
    EXPECT_EQ(registry->QueryValue(ours, "missing", value), 2u);
    // A key with sub-keys stays; deleting one needs no right on the parent's handle.
    EXPECT_EQ(registry->DeleteKey(RegistryKey::current_user, "Software\\Classes\\quarn-test"), 5u);
    // The shell key is deleted through a key opened only for reading; a second delete finds
    // nothing and answers 2.
    EXPECT_EQ(registry->DeleteKey(ours, "shell"), 0u);
    EXPECT_EQ(registry->DeleteKey(ours, "shell"), 2u);
    EXPECT_EQ(registry->DeleteKey(RegistryKey::current_user, "Software\\Classes\\quarn-test"), 0u);
    // ours was opened before its key was deleted; a query through it now answers 1018, a different
    // number from the 2 of a missing value.
    EXPECT_EQ(registry->QueryValue(ours, "", value), 1018u);
    EXPECT_EQ(registry->CloseKey(ours), 0u);
    EXPECT_EQ(registry->QueryValue(RegistryKey::none, "", value), 6u);
    EXPECT_EQ(registry->SetValue(RegistryKey::none, "", RegistryValueType::sz, {}), 6u);
}

struct TargetCase {
    const char* name;
    RegistryTarget target;
    RegistryTarget other;
    const char* key;
    // The machine's classes show the user's too, so only the machine's stay apart from the
    // user's view.
    bool otherApart;

    friend std::ostream& operator<<(std::ostream& out, const TargetCase& row) {
        return out << row.name;
    }
};

class RealRegistryTargets : public RealRegistry,
                            public ::testing::WithParamInterface<TargetCase> {};

// Registers twice to show a second registration changes nothing, then compares against the
// untouched dump with the expected block inserted before the neighbour's HKCR section, where the
// dump's order puts the scheme.
TEST_P(RealRegistryTargets, RegisterWritesOnlyItsOwnRootAndUnregisterTakesItAllAway) {
    const auto& row = GetParam();
    EXPECT_FALSE(scheme.IsRegistered(row.target));

    ASSERT_EQ(scheme.Register(row.target), kSuccess);
    const std::string once = Dump();
    EXPECT_EQ(scheme.Register(row.target), kSuccess);
    EXPECT_EQ(Dump(), once);
    std::string expected = untouched;
    expected.insert(expected.find("HKCR\\quarn-testx\n"), Registered(row.key));
    // For the machine's classes the whole dump is known exactly and the user's target stays
    // unregistered; unregistering that target answers 2 and leaves the dump as it was.
    if (row.otherApart) {
        EXPECT_EQ(once, expected);
        EXPECT_FALSE(scheme.IsRegistered(row.other));
        EXPECT_EQ(scheme.Unregister(row.other), SystemError(2));
        EXPECT_EQ(Dump(), once);
    } else {
        // Under current_user the scheme also shows under HKCR, so only the presence of the HKCU
        // block is checked.
        EXPECT_NE(once.find(Registered(row.key)), std::string::npos) << once;
    }
    EXPECT_TRUE(scheme.IsRegistered(row.target));

    // Unregister must remove every key it made and bring back exactly the untouched dump; a second
    // Unregister answers 2.
    EXPECT_EQ(scheme.Unregister(row.target), kSuccess);
    EXPECT_EQ(Dump(), untouched);
    EXPECT_FALSE(scheme.IsRegistered(row.target));
    EXPECT_EQ(scheme.Unregister(row.target), SystemError(2));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RealRegistryTargets,
    ::testing::Values(TargetCase{"current_user", uri_scheme::current_user, uri_scheme::classes_root,
                                 "HKCU\\quarn-test", false},
                      TargetCase{"classes_root", uri_scheme::classes_root, uri_scheme::current_user,
                                 "HKCR\\quarn-test", true}),
    [](const auto& row) { return std::string(row.param.name); });

// Each row changes one value of a registered scheme, or takes it or its key away.
struct ChangeCase {
    const char* name;
    const char* below;                 // the key, below the scheme key
    const char* value;                 // nullptr to remove the key
    std::optional<std::string> bytes;  // nullopt to remove the value
    bool registered;
    RegistryValueType type = RegistryValueType::sz;

    friend std::ostream& operator<<(std::ostream& out, const ChangeCase& row) {
        return out << row.name;
    }
};

class RealRegistryChanged : public RealRegistry,
                            public ::testing::WithParamInterface<ChangeCase> {};

// Registers for the user, then alters one part with raw calls or through Put, so IsRegistered is
// seen to compare every value with what registering wrote.
TEST_P(RealRegistryChanged, IsRegisteredOnlyWhileEveryValueIsOurs) {
    const auto& row = GetParam();
    const std::string key = "Software\\Classes\\quarn-test"s + row.below;
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    std::wstring wideKey(key.begin(), key.end());
    // A null value name removes the whole key below the scheme, missing bytes remove only the
    // named value, and anything else overwrites it.
    if (row.value == nullptr) {
        ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, wideKey.c_str()), ERROR_SUCCESS);
    } else if (!row.bytes) {
        std::wstring name(row.value, row.value + std::char_traits<char>::length(row.value));
        ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, wideKey.c_str(), name.c_str()),
                  ERROR_SUCCESS);
    } else {
        Put(*registry, RegistryKey::current_user, key, row.value, Sz(*row.bytes, row.type));
    }

    EXPECT_EQ(scheme.IsRegistered(uri_scheme::current_user), row.registered);
}

constexpr const char* kCommandKey = "\\shell\\open\\command";

// "URL Protocol" must keep no data at all: even a lone NUL counts as a change.
INSTANTIATE_TEST_SUITE_P(
    Values, RealRegistryChanged,
    ::testing::Values(
        ChangeCase{"DescriptionOneCharacterOff", "", "", "Quarn Remote Controm\0"s, false},
        ChangeCase{"DescriptionOneCharacterLonger", "", "", "Quarn Remote Controls\0"s, false},
        ChangeCase{"DescriptionOneCharacterShorter", "", "", "Quarn Remote Contro\0"s, false},
        ChangeCase{"DescriptionMissing", "", "", std::nullopt, false},
        ChangeCase{"UrlProtocolAnEmptyStringWithItsNul", "", "URL Protocol", "\0"s, false},
        ChangeCase{"UrlProtocolMissing", "", "URL Protocol", std::nullopt, false},
        ChangeCase{"IconOneCharacterOff", "\\DefaultIcon", "", kCommand + ",2\0"s, false},
        ChangeCase{"IconWithoutItsIndex", "\\DefaultIcon", "", kCommand + "\0"s, false},
        ChangeCase{"IconKeyMissing", "\\DefaultIcon", nullptr, std::nullopt, false},
        ChangeCase{"CommandOneCharacterOff", kCommandKey, "",
                   R"("C:\Program Files\Quarn\qgst.exe" "/URI:%2")"s + '\0', false},
        ChangeCase{"CommandMissing", kCommandKey, "", std::nullopt, false},
        ChangeCase{"CommandKeyMissing", kCommandKey, nullptr, std::nullopt, false},
        // Only the text up to the first NUL counts, whatever the type.
        ChangeCase{"DescriptionWithoutNul", "", "", kDescription, true},
        ChangeCase{"DescriptionWithBytesAfterItsNul", "", "", kDescription + "\0junk"s, true},
        ChangeCase{"CommandOfAnotherStringType", kCommandKey, "", kCommand + '\0', true,
                   RegistryValueType::expand_sz}),
    [](const auto& row) { return std::string(row.param.name); });

struct FieldsCase {
    const char* name;
    const char* scheme;
    const char* description;
    const char* command;
    int unregistered;  // what Unregister answers, which needs the scheme alone

    friend std::ostream& operator<<(std::ostream& out, const FieldsCase& row) {
        return out << row.name;
    }
};

class RealRegistryUnusableFields : public RealRegistry,
                                   public ::testing::WithParamInterface<FieldsCase> {};

// Every unusable field makes Register answer 87 for both targets and write nothing; Unregister
// needs only the scheme, so a valid scheme with an empty description or command answers 2, as
// nothing is registered, while an unusable scheme answers 87.
TEST_P(RealRegistryUnusableFields, AreRefusedBeforeTheRegistryIsTouched) {
    const auto& row = GetParam();
    WindowsUriScheme unusable(registry, row.scheme, row.description, row.command);
    for (const auto target : {uri_scheme::current_user, uri_scheme::classes_root}) {
        EXPECT_EQ(unusable.Register(target), SystemError(87));
        EXPECT_FALSE(unusable.IsRegistered(target));
        EXPECT_EQ(unusable.Unregister(target), SystemError(row.unregistered));
    }
    EXPECT_EQ(Dump(), untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RealRegistryUnusableFields,
    ::testing::Values(FieldsCase{"EmptyScheme", "", "Quarn Remote Control", "qgst.exe", 87},
                      FieldsCase{"EmptyDescription", "quarn-test", "", "qgst.exe", 2},
                      FieldsCase{"EmptyCommand", "quarn-test", "Quarn Remote Control", "", 2},
                      // It would name a key below the class key of another scheme.
                      FieldsCase{"SchemeWithAKeySeparator", "quarn-testx\\shell",
                                 "Quarn Remote Control", "qgst.exe", 87},
                      FieldsCase{"SchemeStartingWithADigit", "1quarn-test", "Quarn Remote Control",
                                 "qgst.exe", 87}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RealRegistry, UndefinedTargetsFailAndChangeNothing) {
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    ASSERT_EQ(scheme.Register(uri_scheme::classes_root), kSuccess);
    const std::string registered = Dump();

    // Values outside the two defined targets, cast into the enum, including a negative and a large
    // one.
    for (const int value : {2, -1, 256}) {
        const auto target = static_cast<RegistryTarget>(value);
        EXPECT_NE(scheme.Register(target), kSuccess) << value;
        EXPECT_FALSE(scheme.IsRegistered(target)) << value;
        EXPECT_NE(scheme.Unregister(target), kSuccess) << value;
    }
    // Both real registrations must come through the failed calls unchanged.
    EXPECT_EQ(Dump(), registered);
}

// Each row takes a part away from a registered scheme, or adds one that is not ours.
struct IncompleteCase {
    const char* name;
    const char* below;  // below the scheme key; empty for the scheme key itself
    bool add;
    int error;

    friend std::ostream& operator<<(std::ostream& out, const IncompleteCase& row) {
        return out << row.name;
    }
};

class RealRegistryIncomplete : public RealRegistry,
                               public ::testing::WithParamInterface<IncompleteCase> {};

// Registers, then removes one part or adds a foreign verb, and checks Unregister's answer and that
// a missing part leaves the rest in place.
TEST_P(RealRegistryIncomplete, UnregisterDeletesNothingWhenAPartIsMissing) {
    const auto& row = GetParam();
    const std::string key = "Software\\Classes\\quarn-test"s + row.below;
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    if (row.add) {
        Put(*registry, RegistryKey::current_user, key, "", Sz("other.exe\0"s));
    } else {
        ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(key.begin(), key.end()).c_str()),
                  ERROR_SUCCESS);
    }
    const std::string before = Dump();

    EXPECT_EQ(scheme.Unregister(uri_scheme::current_user), SystemError(row.error));
    // Not compared when a verb was added, because the keys deleted before "shell" stay deleted.
    if (!row.add) {
        EXPECT_EQ(Dump(), before);
    }
    // Either change leaves the scheme no longer registered.
    EXPECT_FALSE(scheme.IsRegistered(uri_scheme::current_user));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, RealRegistryIncomplete,
    ::testing::Values(IncompleteCase{"SchemeKey", "", false, 2},
                      IncompleteCase{"DefaultIcon", "\\DefaultIcon", false, 2},
                      IncompleteCase{"Shell", "\\shell", false, 2},
                      IncompleteCase{"ShellOpen", "\\shell\\open", false, 2},
                      IncompleteCase{"Command", "\\shell\\open\\command", false, 2},
                      // Another program's verb keeps "shell" from being deleted; what went
                      // before it stays deleted.
                      IncompleteCase{"AnotherVerb", "\\shell\\edit\\command", true, 5}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
