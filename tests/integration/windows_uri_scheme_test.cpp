/*
 * Tests WindowsUriScheme against a MemoryRegistry, comparing whole Dump texts so that any stray
 * write shows. WindowsUriScheme registers a URL scheme's description, icon and open command under
 * the user's classes key or under HKCR. The fixture seeds a neighbour scheme "qrcx" under both
 * roots and keeps that dump as the baseline. Each table covers one side: targets, altered values,
 * unusable fields, undefined targets, partly deleted schemes, and a failure injected with FailCall
 * at each registry call in turn. Every operation must end with OpenHandles at zero, failures
 * included.
 */
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "integration/memory_registry.h"
#include "integration/uri_scheme_windows.h"

using namespace std::string_literals;
using integration::uri_scheme::WindowsUriScheme;
using platform::RegistryValue;
using platform::RegistryValueType;
using uri_scheme::RegistryTarget;

namespace {

// Names each case of a table after its row.
struct ByName {
    // Used as the name generator of each suite, so every row name must be a valid test name:
    // letters, digits and underscores only.
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

const std::string kDescription = "Quarn Remote Control";
// The program path is quoted and "%1" stands for the link; the expected icon value is this text
// followed by ",1".
const std::string kCommand = R"("C:\Program Files\Quarn\qgst.exe" "%1")";
// A default-constructed error_code is value 0 in the system category, so success must be answered
// with exactly this and not a zero of another category.
const std::error_code kSuccess;

// Failures are expected in WindowsCategory; the same number in another category does not compare
// equal.
std::error_code SystemError(int code) {
    return {code, integration::uri_scheme::WindowsCategory()};
}

// Copies the bytes as given, including any NULs put in through an s literal; no terminator is
// added.
RegistryValue Sz(const std::string& bytes, RegistryValueType type = RegistryValueType::sz) {
    return {type, {bytes.begin(), bytes.end()}};
}

// What registering leaves below a root; types as numbers, 1 being a string.
std::string Registered(const std::string& key) {
    // Lines follow Dump's name order: the key, its default value and "URL Protocol", then
    // DefaultIcon, then the shell chain down to command. Description, icon and command are
    // expected with a trailing \0; URL Protocol has no bytes at all.
    return key + "\n" + key + " : @ = 1 \"Quarn Remote Control\\0\"\n" + key +
           " : URL Protocol = 1 \"\"\n" + key + "\\DefaultIcon\n" + key +
           R"(\DefaultIcon : @ = 1 ""C:\Program Files\Quarn\qgst.exe" "%1",1\0")"
           "\n" +
           key + "\\shell\n" + key + "\\shell\\open\n" + key + "\\shell\\open\\command\n" + key +
           R"(\shell\open\command : @ = 1 ""C:\Program Files\Quarn\qgst.exe" "%1"\0")"
           "\n";
}

// A registry with a neighbour whose name starts like ours under both roots, which no call of ours
// may touch.
class WindowsUriSchemeTest : public ::testing::Test {
protected:
    // Each neighbour key starts with "qrc", so any prefix match on the scheme name would reach it.
    WindowsUriSchemeTest() {
        // Each root is copied into a std::string so the + below joins strings.
        for (const std::string root : {"HKCR", "HKCU\\Software\\Classes"}) {
            // The s literal keeps the NUL; a plain literal would stop before it.
            registry->Put(root + "\\qrcx", "", Sz("Neighbour\0"s));
            registry->Put(root + "\\qrcx\\DefaultIcon", "", Sz("n.exe,1\0"s));
            registry->Put(root + "\\qrcx\\shell\\open\\command", "", Sz("n.exe\0"s));
        }
        // The baseline every test compares with: the neighbours and nothing else.
        untouched = registry->Dump();
    }

    // Declared before scheme, which is built from it, so it must stay first.
    std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
    WindowsUriScheme scheme{registry, "qrc", kDescription, kCommand};
    std::string untouched;
};

// target is registered and other must stay unaffected; key is the scheme key's Dump path under
// target's root.
struct TargetCase {
    const char* name;
    RegistryTarget target;
    RegistryTarget other;
    const char* key;

    friend std::ostream& operator<<(std::ostream& out, const TargetCase& row) {
        return out << row.name;
    }
};

class WindowsUriSchemeTargets : public WindowsUriSchemeTest,
                                public ::testing::WithParamInterface<TargetCase> {};

TEST_P(WindowsUriSchemeTargets, RegisterWritesOnlyItsOwnRootAndUnregisterTakesItAllAway) {
    const auto& row = GetParam();
    EXPECT_FALSE(scheme.IsRegistered(row.target));

    ASSERT_EQ(scheme.Register(row.target), kSuccess);
    const std::string once = registry->Dump();
    // A second Register must succeed and leave the dump exactly as the first one did.
    EXPECT_EQ(scheme.Register(row.target), kSuccess);
    EXPECT_EQ(registry->Dump(), once);
    std::string expected = untouched;
    // The scheme's lines go right before the neighbour's line under the same root, because '\'
    // sorts before 'x'. For example, "HKCR\qrc\DefaultIcon" comes before "HKCR\qrcx".
    expected.insert(expected.find(std::string(row.key) + "x\n"), Registered(row.key));
    EXPECT_EQ(once, expected);
    EXPECT_TRUE(scheme.IsRegistered(row.target));
    // The other root holds only the neighbour, so Unregister there answers 2 for the missing key
    // and changes nothing.
    EXPECT_FALSE(scheme.IsRegistered(row.other));
    EXPECT_EQ(scheme.Unregister(row.other), SystemError(2));
    EXPECT_EQ(registry->Dump(), once);

    EXPECT_EQ(scheme.Unregister(row.target), kSuccess);
    EXPECT_EQ(registry->Dump(), untouched);
    EXPECT_FALSE(scheme.IsRegistered(row.target));
    // Nothing is left, so a second Unregister answers 2.
    EXPECT_EQ(scheme.Unregister(row.target), SystemError(2));
    EXPECT_EQ(registry->OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, WindowsUriSchemeTargets,
                         ::testing::Values(TargetCase{"current_user", uri_scheme::current_user,
                                                      uri_scheme::classes_root,
                                                      "HKCU\\Software\\Classes\\qrc"},
                                           TargetCase{"classes_root", uri_scheme::classes_root,
                                                      uri_scheme::current_user, "HKCR\\qrc"}),
                         ByName());

// Each row changes one value of a registered scheme, or takes it or its key away.
struct ChangeCase {
    const char* name;
    const char* below;                 // the key, below the scheme key
    const char* value;                 // nullptr to remove the key
    std::optional<std::string> bytes;  // nullopt to remove the value
    // registered: what IsRegistered must answer after the change.
    bool registered;
    // The type used when writing bytes; only the last row uses a different one.
    RegistryValueType type = RegistryValueType::sz;

    friend std::ostream& operator<<(std::ostream& out, const ChangeCase& row) {
        return out << row.name;
    }
};

class WindowsUriSchemeChanged : public WindowsUriSchemeTest,
                                public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(WindowsUriSchemeChanged, IsRegisteredOnlyWhileEveryValueIsOurs) {
    const auto& row = GetParam();
    // Every change is made under the user's classes key, where the scheme was registered.
    const std::string key = "HKCU\\Software\\Classes\\qrc"s + row.below;
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    // A nullptr value removes the whole key, nullopt bytes remove just the value, and otherwise
    // the value is overwritten.
    if (row.value == nullptr) {
        registry->RemoveTree(key);
    } else if (!row.bytes) {
        registry->RemoveValue(key, row.value);
    } else {
        registry->Put(key, row.value, Sz(*row.bytes, row.type));
    }

    // Whichever answer IsRegistered gives, every key it opened must be closed.
    EXPECT_EQ(scheme.IsRegistered(uri_scheme::current_user), row.registered);
    EXPECT_EQ(registry->OpenHandles(), 0u);
}

constexpr const char* kCommandKey = "\\shell\\open\\command";

// The false rows show the comparison is exact: one character changed, added or cut, a value or key
// missing, an icon without ",1", or URL Protocol holding a single NUL instead of no bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, WindowsUriSchemeChanged,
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
                   R"("C:\Program Files\Quarn\qgst.exe" "%2")"s + '\0', false},
        ChangeCase{"CommandMissing", kCommandKey, "", std::nullopt, false},
        ChangeCase{"CommandKeyMissing", kCommandKey, nullptr, std::nullopt, false},
        // Only the text up to the first NUL counts, whatever the type.
        ChangeCase{"DescriptionWithoutNul", "", "", kDescription, true},
        ChangeCase{"DescriptionWithBytesAfterItsNul", "", "", kDescription + "\0junk"s, true},
        ChangeCase{"CommandOfAnotherStringType", kCommandKey, "", kCommand + '\0', true,
                   RegistryValueType::expand_sz}),
    ByName());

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

class WindowsUriSchemeUnusableFields : public WindowsUriSchemeTest,
                                       public ::testing::WithParamInterface<FieldsCase> {};

TEST_P(WindowsUriSchemeUnusableFields, AreRefusedBeforeTheRegistryIsTouched) {
    const auto& row = GetParam();
    // Built on the fixture's registry, whose neighbour keys make any write visible in the final
    // dump.
    WindowsUriScheme unusable(registry, row.scheme, row.description, row.command);
    for (const auto target : {uri_scheme::current_user, uri_scheme::classes_root}) {
        // Under both targets, every row is refused by Register with 87, and IsRegistered answers
        // false.
        EXPECT_EQ(unusable.Register(target), SystemError(87));
        EXPECT_FALSE(unusable.IsRegistered(target));
        // With a usable scheme but an empty description or command, Unregister looks for the key
        // and answers 2, because nothing is registered.
        EXPECT_EQ(unusable.Unregister(target), SystemError(row.unregistered));
    }
    EXPECT_EQ(registry->Dump(), untouched);
}

// Rows with a bad scheme are refused with 87 even by Unregister: an empty scheme, one with a
// backslash, and one starting with a digit.
INSTANTIATE_TEST_SUITE_P(
    Fields, WindowsUriSchemeUnusableFields,
    ::testing::Values(FieldsCase{"EmptyScheme", "", "Quarn Remote Control", "qgst.exe", 87},
                      FieldsCase{"EmptyDescription", "qrc", "", "qgst.exe", 2},
                      FieldsCase{"EmptyCommand", "qrc", "Quarn Remote Control", "", 2},
                      // It would name a key below the class key of another scheme.
                      FieldsCase{"SchemeWithAKeySeparator", "qrcx\\shell", "Quarn Remote Control",
                                 "qgst.exe", 87},
                      FieldsCase{"SchemeStartingWithADigit", "1qrc", "Quarn Remote Control",
                                 "qgst.exe", 87}),
    ByName());

TEST_F(WindowsUriSchemeTest, UndefinedTargetsFailAndChangeNothing) {
    // Both roots are registered first, so any write or delete made for an undefined target would
    // show in the dump.
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    ASSERT_EQ(scheme.Register(uri_scheme::classes_root), kSuccess);
    const std::string registered = registry->Dump();

    // Any error is accepted for these values; only success fails the test.
    for (const int value : {2, -1, 256}) {
        const auto target = static_cast<RegistryTarget>(value);
        EXPECT_NE(scheme.Register(target), kSuccess) << value;
        EXPECT_FALSE(scheme.IsRegistered(target)) << value;
        EXPECT_NE(scheme.Unregister(target), kSuccess) << value;
    }
    EXPECT_EQ(registry->Dump(), registered);
    EXPECT_EQ(registry->OpenHandles(), 0u);
}

// Each row takes a part away from a registered scheme, or adds one that is not ours.
struct IncompleteCase {
    const char* name;
    const char* below;  // below the scheme key; empty for the scheme key itself
    // add: put a foreign key in place instead of removing one.
    bool add;
    // What Unregister must answer.
    int error;

    friend std::ostream& operator<<(std::ostream& out, const IncompleteCase& row) {
        return out << row.name;
    }
};

class WindowsUriSchemeIncomplete : public WindowsUriSchemeTest,
                                   public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(WindowsUriSchemeIncomplete, UnregisterDeletesNothingWhenAPartIsMissing) {
    const auto& row = GetParam();
    const std::string key = "HKCU\\Software\\Classes\\qrc";
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    // Adds a foreign key with a default value, removes the scheme key with everything below it, or
    // removes just one part.
    if (row.add) {
        registry->Put(key + row.below, "", Sz("other.exe\0"s));
    } else if (*row.below == '\0') {
        registry->RemoveTree(key);
    } else {
        registry->RemoveTree(key + row.below);
    }
    // Taken after the change, so the comparison below shows that Unregister removed nothing more.
    const std::string before = registry->Dump();

    // Answers 2 when a part is missing and 5 when "shell" still holds another verb, which is
    // MemoryRegistry's answer for deleting a key with sub-keys.
    EXPECT_EQ(scheme.Unregister(uri_scheme::current_user), SystemError(row.error));
    // The dump is not compared when a verb was added, because the parts deleted before "shell"
    // stay deleted.
    if (!row.add) {
        EXPECT_EQ(registry->Dump(), before);
    }
    EXPECT_FALSE(scheme.IsRegistered(uri_scheme::current_user));
    EXPECT_EQ(registry->OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, WindowsUriSchemeIncomplete,
    ::testing::Values(IncompleteCase{"SchemeKey", "", false, 2},
                      IncompleteCase{"DefaultIcon", "\\DefaultIcon", false, 2},
                      IncompleteCase{"Shell", "\\shell", false, 2},
                      IncompleteCase{"ShellOpen", "\\shell\\open", false, 2},
                      IncompleteCase{"Command", "\\shell\\open\\command", false, 2},
                      // Another program's verb keeps "shell" from being deleted; what went
                      // before it stays deleted.
                      IncompleteCase{"AnotherVerb", "\\shell\\edit\\command", true, 5}),
    ByName());

// Every registry call of an operation is made to fail in turn: the operation must answer that
// failure, make no call after it and leave no key open.
struct OperationCase {
    const char* name;
    // Registered first, so that Unregister and a second Register have something to find.
    bool registeredBefore;
    // Capture-less lambdas convert to this plain function pointer.
    std::error_code (*run)(WindowsUriScheme& scheme);

    friend std::ostream& operator<<(std::ostream& out, const OperationCase& row) {
        return out << row.name;
    }
};

class WindowsUriSchemeFailingCall : public WindowsUriSchemeTest,
                                    public ::testing::WithParamInterface<OperationCase> {};

// The error FailCall makes the chosen call answer; the operation must hand back exactly this
// number in WindowsCategory.
constexpr std::uint32_t kInjected = 1450;

TEST_P(WindowsUriSchemeFailingCall, StopsTheOperationWithItsError) {
    const auto& row = GetParam();
    // Fails call 0, 1, 2 and so on of the operation until the index lies past its last call.
    for (std::size_t index = 0;; ++index) {
        SCOPED_TRACE("failing call " + std::to_string(index));
        // A fresh registry for each index, so a half-done earlier run cannot affect this one.
        auto fresh = std::make_shared<MemoryRegistry>();
        WindowsUriScheme subject(fresh, "qrc", kDescription, kCommand);
        if (row.registeredBefore) {
            ASSERT_EQ(subject.Register(uri_scheme::current_user), kSuccess);
        }
        // Calls made by the setup Register are skipped, so index counts only the operation's own
        // calls; if setup made 8 calls, index 0 fails call 8. Closes are not counted, so a close
        // is never the call that fails.
        const std::size_t failing = fresh->Calls() + index;
        fresh->FailCall(failing, kInjected);

        const std::error_code result = row.run(subject);

        EXPECT_EQ(fresh->OpenHandles(), 0u);
        // No call reached the failing index, so the operation ran to its end untouched and must
        // succeed. Index above 3 shows that at least four of its calls were each failed first.
        if (fresh->Calls() <= failing) {
            EXPECT_EQ(result, kSuccess);
            EXPECT_GT(index, 3u);
            break;
        }
        EXPECT_EQ(result, SystemError(static_cast<int>(kInjected)));
        // Exactly failing + 1 calls: the failed call is counted and no call follows it.
        EXPECT_EQ(fresh->Calls(), failing + 1);
    }
}

TEST_F(WindowsUriSchemeTest, IsRegisteredIsFalseWhenAnyCallFails) {
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    // Measures how many counted calls one IsRegistered makes on a registered scheme, then fails
    // each of them in turn.
    const std::size_t before = registry->Calls();
    ASSERT_TRUE(scheme.IsRegistered(uri_scheme::current_user));
    const std::size_t calls = registry->Calls() - before;

    for (std::size_t index = 0; index < calls; ++index) {
        // Calls() is the count before this IsRegistered, so the offset picks its index-th call.
        registry->FailCall(registry->Calls() + index, kInjected);
        EXPECT_FALSE(scheme.IsRegistered(uri_scheme::current_user)) << "failing call " << index;
        EXPECT_EQ(registry->OpenHandles(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WindowsUriSchemeFailingCall,
    ::testing::Values(
        OperationCase{"Register", false,
                      [](WindowsUriScheme& s) { return s.Register(uri_scheme::current_user); }},
        OperationCase{"RegisterAgain", true,
                      [](WindowsUriScheme& s) { return s.Register(uri_scheme::current_user); }},
        OperationCase{"Unregister", true,
                      [](WindowsUriScheme& s) { return s.Unregister(uri_scheme::current_user); }}),
    ByName());

}  // namespace
