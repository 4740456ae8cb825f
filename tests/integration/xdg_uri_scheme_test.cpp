/*
 * Tests XdgUriScheme, which registers a URL scheme handler as a desktop entry plus a default line
 * in mimeapps.list. The user's files go below HOME or below absolute XDG_DATA_HOME and
 * XDG_CONFIG_HOME; the machine's go below the sandbox's machine folder. The fixture points HOME
 * into a Sandbox and unsets both XDG variables, and ScopedVariable restores all three afterwards.
 * The tables check contents byte for byte, modes and folder listings, merging into an existing
 * list, what still counts as registered, and how unusable fields, read-only folders and unreadable
 * lists are refused. Other tests check that owner, mode and symbolic links of an existing list are
 * kept.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "platform/linux/xdg_uri_scheme.h"
#include "support/sandbox.h"
#include "support/without_file_override.h"

namespace fs = boost::filesystem;
using uri_scheme::RegistryTarget;
using uri_scheme::XdgUriScheme;

namespace {

// Names each case of a table after its row.
struct ByName {
    // Used as the name generator of each suite, so every row name must be letters, digits and
    // underscores only.
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

const std::string kProgram = "/opt/quarn/bin/qgst";
const std::string kEntryName = "quarn-qrc-handler.desktop";
// The exact entry expected: Exec quotes the program and passes the link as %u, and MimeType ends
// with ';'.
const std::string kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Quarn Remote Control\n"
    "NoDisplay=true\n"
    "MimeType=x-scheme-handler/qrc;\n"
    "Exec=\"/opt/quarn/bin/qgst\" %u\n";
// The one default line that makes us the handler.
const std::string kOurDefault = "x-scheme-handler/qrc=quarn-qrc-handler.desktop\n";
// A default error_code; success must be exactly this.
const std::error_code kSuccess;

// Errors are expected as errno numbers in the generic category.
std::error_code SystemError(int code) {
    return {code, std::generic_category()};
}

// Creates missing parent folders and writes the bytes unchanged in binary mode, replacing any
// earlier file.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << content;
}

// The error_code overloads mean a missing or unreadable folder gives an empty or partial set
// instead of throwing.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        names.insert(entry->path().filename().string());
    return names;
}

// An environment variable set or unset for one test, restored afterwards.
// Threads: the test's thread; owns the earlier value.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
        // Read before Set, so a variable that was unset before is unset again on restore.
        if (const char* earlier = std::getenv(name)) m_earlier = earlier;
        Set(value);
    }
    ~ScopedVariable() { Set(m_earlier); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void Set(const std::optional<std::string>& value) {
        if (value) {
            // The third argument 1 overwrites a value that is already set.
            setenv(m_name, value->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Not copied, so the name must outlive the object, as the string literals passed here do.
    const char* m_name;
    std::optional<std::string> m_earlier;
};

// A sandbox whose home folder is the user's; the XDG variables unset, so their defaults apply.
class XdgUriSchemeTest : public ::testing::Test {
protected:
    // The user's entry and list while both XDG variables are unset, which are the default folders
    // below HOME.
    fs::path UserEntry() const { return home / ".local/share/applications" / kEntryName; }
    fs::path UserList() const { return home / ".config/mimeapps.list"; }

    // Members are built in this order: sandbox first so home can lie inside it, then the
    // variables, and scheme last. They are destroyed in reverse, so the variables are restored
    // before the sandbox goes.
    Sandbox sandbox;
    fs::path home = sandbox.Root() / "home";
    ScopedVariable homeVariable{"HOME", home.string()};
    ScopedVariable dataVariable{"XDG_DATA_HOME", std::nullopt};
    ScopedVariable configVariable{"XDG_CONFIG_HOME", std::nullopt};
    XdgUriScheme scheme{"qrc", "Quarn Remote Control", kProgram};
};

struct TargetCase {
    const char* name;
    RegistryTarget target;
    RegistryTarget other;
    const char* dataHome;    // XDG_DATA_HOME below the sandbox, or "" to leave it unset
    const char* configHome;  // XDG_CONFIG_HOME the same way
    const char* entry;       // where the desktop entry and the list are expected, below the sandbox
    const char* list;

    friend std::ostream& operator<<(std::ostream& out, const TargetCase& row) {
        return out << row.name;
    }
};

class XdgUriSchemeTargets : public XdgUriSchemeTest,
                            public ::testing::WithParamInterface<TargetCase> {};

TEST_P(XdgUriSchemeTargets, RegisterMakesUsTheDefaultAndUnregisterTakesItAway) {
    const auto& row = GetParam();
    // An empty field leaves the fixture's unset variable in place; otherwise the variable is set
    // to an absolute path inside the sandbox.
    if (*row.dataHome != '\0') dataVariable.Set((sandbox.Root() / row.dataHome).string());
    if (*row.configHome != '\0') configVariable.Set((sandbox.Root() / row.configHome).string());
    const fs::path entry = sandbox.Root() / row.entry;
    const fs::path list = sandbox.Root() / row.list;
    EXPECT_FALSE(scheme.IsRegistered(row.target));

    ASSERT_EQ(scheme.Register(row.target), kSuccess);
    EXPECT_EQ(ReadFile(entry), kEntry);
    EXPECT_EQ(ReadFile(list), "[Default Applications]\n" + kOurDefault);
    struct stat status {};
    ASSERT_EQ(stat(entry.c_str(), &status), 0);
    // 07777 keeps the setuid, setgid and sticky bits in the comparison, so the entry must be
    // exactly 0644.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    // Each folder holds only the one file, so no temporary file is left behind by the writes.
    EXPECT_EQ(Listing(entry.parent_path()), std::set<std::string>{kEntryName});
    EXPECT_EQ(Listing(list.parent_path()), std::set<std::string>{"mimeapps.list"});
    EXPECT_TRUE(scheme.IsRegistered(row.target));
    EXPECT_FALSE(scheme.IsRegistered(row.other));
    // The other target holds nothing, so Unregister answers 2 there and the target stays
    // registered.
    EXPECT_EQ(scheme.Unregister(row.other), SystemError(2));
    EXPECT_TRUE(scheme.IsRegistered(row.target));

    EXPECT_EQ(scheme.Unregister(row.target), kSuccess);
    EXPECT_FALSE(fs::exists(entry));
    // Unregister removes our line but keeps the section header, even though it is now empty.
    EXPECT_EQ(ReadFile(list), "[Default Applications]\n");
    EXPECT_FALSE(scheme.IsRegistered(row.target));
    // Answers 2 again once nothing is left.
    EXPECT_EQ(scheme.Unregister(row.target), SystemError(2));
}

// For classes_root, the entry goes below the sandbox's machine folder in usr/share/applications
// and the list in etc/xdg.
INSTANTIATE_TEST_SUITE_P(
    Targets, XdgUriSchemeTargets,
    ::testing::Values(TargetCase{"current_user", uri_scheme::current_user, uri_scheme::classes_root,
                                 "", "", "home/.local/share/applications/quarn-qrc-handler.desktop",
                                 "home/.config/mimeapps.list"},
                      TargetCase{"current_user_with_xdg_folders", uri_scheme::current_user,
                                 uri_scheme::classes_root, "data", "config",
                                 "data/applications/quarn-qrc-handler.desktop",
                                 "config/mimeapps.list"},
                      TargetCase{"classes_root", uri_scheme::classes_root, uri_scheme::current_user,
                                 "", "", "machine/usr/share/applications/quarn-qrc-handler.desktop",
                                 "machine/etc/xdg/mimeapps.list"}),
    ByName());

// Relative folders are not to be used at all.
TEST_F(XdgUriSchemeTest, RelativeXdgFoldersAreIgnored) {
    // Relative values count as unset, so the files still land in the default folders below HOME.
    dataVariable.Set("data");
    configVariable.Set("config");

    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    EXPECT_EQ(ReadFile(UserEntry()), kEntry);
    EXPECT_EQ(ReadFile(UserList()), "[Default Applications]\n" + kOurDefault);
}

TEST_F(XdgUriSchemeTest, RegisteringTwiceChangesNothing) {
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);

    EXPECT_EQ(ReadFile(UserEntry()), kEntry);
    // Still a single default line, not two.
    EXPECT_EQ(ReadFile(UserList()), "[Default Applications]\n" + kOurDefault);
    EXPECT_TRUE(scheme.IsRegistered(uri_scheme::current_user));
}

struct ListCase {
    const char* name;
    // before: the list written ahead of Register.
    const char* before;
    // registered: the list expected after Register.
    const char* registered;
    // unregistered: the list expected after Unregister.
    const char* unregistered;

    friend std::ostream& operator<<(std::ostream& out, const ListCase& row) {
        return out << row.name;
    }
};

class XdgUriSchemeExistingList : public XdgUriSchemeTest,
                                 public ::testing::WithParamInterface<ListCase> {};

TEST_P(XdgUriSchemeExistingList, KeepsEveryLineThatIsNotOurDefault) {
    const auto& row = GetParam();
    // The list exists before the first Register, so its contents must survive the merge.
    WriteFile(UserList(), row.before);

    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    EXPECT_EQ(ReadFile(UserList()), row.registered);
    EXPECT_TRUE(scheme.IsRegistered(uri_scheme::current_user));

    ASSERT_EQ(scheme.Unregister(uri_scheme::current_user), kSuccess);
    EXPECT_EQ(ReadFile(UserList()), row.unregistered);
}

// An old default line is replaced where it stands, between its neighbours; "qrcx" and qrc lines in
// other sections are left alone. Without a defaults section, one is appended after a blank line.
// Duplicate lines for our key are dropped, including one that differs in case and has blanks
// around '='. An empty file gets just the section and our line.
INSTANTIATE_TEST_SUITE_P(
    Lists, XdgUriSchemeExistingList,
    ::testing::Values(
        ListCase{"OtherSectionsAndDefaults",
                 "# kept by hand\n"
                 "[Added Associations]\n"
                 "text/plain=editor.desktop;\n"
                 "\n"
                 "[Default Applications]\n"
                 "text/html=browser.desktop\n"
                 "x-scheme-handler/qrc=old-viewer.desktop\n"
                 "x-scheme-handler/qrcx=other.desktop\n"
                 "\n"
                 "[Removed Associations]\n"
                 "x-scheme-handler/qrc=broken.desktop;\n",
                 "# kept by hand\n"
                 "[Added Associations]\n"
                 "text/plain=editor.desktop;\n"
                 "\n"
                 "[Default Applications]\n"
                 "text/html=browser.desktop\n"
                 "x-scheme-handler/qrc=quarn-qrc-handler.desktop\n"
                 "x-scheme-handler/qrcx=other.desktop\n"
                 "\n"
                 "[Removed Associations]\n"
                 "x-scheme-handler/qrc=broken.desktop;\n",
                 "# kept by hand\n"
                 "[Added Associations]\n"
                 "text/plain=editor.desktop;\n"
                 "\n"
                 "[Default Applications]\n"
                 "text/html=browser.desktop\n"
                 "x-scheme-handler/qrcx=other.desktop\n"
                 "\n"
                 "[Removed Associations]\n"
                 "x-scheme-handler/qrc=broken.desktop;\n"},
        ListCase{"NoDefaultsSectionYet",
                 "[Added Associations]\n"
                 "x-scheme-handler/qrc=other.desktop;\n",
                 "[Added Associations]\n"
                 "x-scheme-handler/qrc=other.desktop;\n"
                 "\n"
                 "[Default Applications]\n"
                 "x-scheme-handler/qrc=quarn-qrc-handler.desktop\n",
                 "[Added Associations]\n"
                 "x-scheme-handler/qrc=other.desktop;\n"
                 "\n"
                 "[Default Applications]\n"},
        // A later line of the same key would win over ours, whatever its spelling.
        ListCase{"DuplicateDefaultsAndNoFinalNewline",
                 "[Default Applications]\n"
                 "x-scheme-handler/qrc=a.desktop\n"
                 "X-Scheme-Handler/QRC = b.desktop",
                 "[Default Applications]\n"
                 "x-scheme-handler/qrc=quarn-qrc-handler.desktop\n",
                 "[Default Applications]\n"},
        ListCase{"EmptyFile", "",
                 "[Default Applications]\nx-scheme-handler/qrc=quarn-qrc-handler.desktop\n",
                 "[Default Applications]\n"}),
    ByName());

// Each row changes something of a registered handler.
struct ChangeCase {
    const char* name;
    // Changes the registered entry or list; it is given both paths.
    void (*change)(const fs::path& entry, const fs::path& list);
    // What IsRegistered must answer after the change.
    bool registered;

    friend std::ostream& operator<<(std::ostream& out, const ChangeCase& row) {
        return out << row.name;
    }
};

class XdgUriSchemeChanged : public XdgUriSchemeTest,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(XdgUriSchemeChanged, IsRegisteredOnlyWhileEntryAndDefaultAreOurs) {
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    // The change is made after Register, on the user's default files.
    GetParam().change(UserEntry(), UserList());

    EXPECT_EQ(scheme.IsRegistered(uri_scheme::current_user), GetParam().registered);
}

// The answer is false when the entry runs another program, a file is missing, another handler is
// the default, ours is followed by a second handler in the same value, a later line names another
// handler, or ours appears only under Added Associations. The answer stays true with blanks around
// '=' and a single trailing ';'.
INSTANTIATE_TEST_SUITE_P(
    Changes, XdgUriSchemeChanged,
    ::testing::Values(
        ChangeCase{"EntryRunsAnotherProgram",
                   [](const fs::path& entry, const fs::path&) {
                       std::string text = kEntry;
                       // replace returns the string itself, so the changed text goes straight to
                       // WriteFile; the Exec path ends in qgsx instead of qgst.
                       WriteFile(entry, text.replace(text.find("qgst"), 4, "qgsx"));
                   },
                   false},
        ChangeCase{"EntryMissing",
                   [](const fs::path& entry, const fs::path&) { fs::remove(entry); }, false},
        ChangeCase{"ListMissing", [](const fs::path&, const fs::path& list) { fs::remove(list); },
                   false},
        ChangeCase{"AnotherDefault",
                   [](const fs::path&, const fs::path& list) {
                       WriteFile(list,
                                 "[Default Applications]\nx-scheme-handler/qrc=other.desktop\n");
                   },
                   false},
        ChangeCase{
            "OursFollowedByAnother",
            [](const fs::path&, const fs::path& list) {
                WriteFile(
                    list,
                    "[Default "
                    "Applications]\nx-scheme-handler/qrc=quarn-qrc-handler.desktop;o.desktop;\n");
            },
            false},
        ChangeCase{"LaterLineForAnother",
                   [](const fs::path&, const fs::path& list) {
                       WriteFile(list, "[Default Applications]\n" + kOurDefault +
                                           "x-scheme-handler/qrc=o.desktop\n");
                   },
                   false},
        ChangeCase{"OursOnlyAsAnAddedAssociation",
                   [](const fs::path&, const fs::path& list) {
                       WriteFile(list, "[Added Associations]\n" + kOurDefault);
                   },
                   false},
        ChangeCase{
            "OursWithAListSeparator",
            [](const fs::path&, const fs::path& list) {
                WriteFile(
                    list,
                    "[Default Applications]\nx-scheme-handler/qrc = quarn-qrc-handler.desktop;\n");
            },
            true}),
    ByName());

TEST_F(XdgUriSchemeTest, UnregisterLeavesAnotherProgramsDefault) {
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    // Another program has taken the default since we registered.
    const std::string taken = "[Default Applications]\nx-scheme-handler/qrc=other.desktop\n";
    WriteFile(UserList(), taken);

    // Unregister still succeeds and removes our entry, but leaves the other program's list exactly
    // as it was.
    EXPECT_EQ(scheme.Unregister(uri_scheme::current_user), kSuccess);
    EXPECT_EQ(ReadFile(UserList()), taken);
    EXPECT_FALSE(fs::exists(UserEntry()));
}

// Quotes, '$', '`' and backslashes are escaped inside the quotes, every backslash is then doubled
// for the string unescaping that comes first, and '%' is doubled so it is no field code. A name
// keeps its outer blanks and backslashes through escapes.
TEST_F(XdgUriSchemeTest, ProgramAndNameAreEscaped) {
    XdgUriScheme odd("qrc", " Quarn \\ Remote ",
                     R"(/opt/Quarn "Remote"/$HOME/a\b/`echo`/100% sure/qgst)");

    ASSERT_EQ(odd.Register(uri_scheme::current_user), kSuccess);
    EXPECT_EQ(ReadFile(UserEntry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              R"(Name=\sQuarn \\ Remote\s)"
              "\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/qrc;\n"
              R"(Exec="/opt/Quarn \\"Remote\\"/\\$HOME/a\\\\b/\\`echo\\`/100%% sure/qgst" %u)"
              "\n");
    EXPECT_TRUE(odd.IsRegistered(uri_scheme::current_user));
}

struct FieldsCase {
    const char* name;
    // Strings rather than pointers, so rows can be built from kProgram.
    std::string scheme;
    std::string description;
    std::string program;
    int unregistered;  // what Unregister answers, which needs the scheme alone

    friend std::ostream& operator<<(std::ostream& out, const FieldsCase& row) {
        return out << row.name;
    }
};

class XdgUriSchemeUnusableFields : public XdgUriSchemeTest,
                                   public ::testing::WithParamInterface<FieldsCase> {};

TEST_P(XdgUriSchemeUnusableFields, AreRefusedBeforeAnyFileIsTouched) {
    const auto& row = GetParam();
    // No folder has been created yet, so any file that got written would make home or the machine
    // folder exist.
    XdgUriScheme unusable(row.scheme, row.description, row.program);
    for (const auto target : {uri_scheme::current_user, uri_scheme::classes_root}) {
        // Under both targets, every row is refused by Register with EINVAL.
        EXPECT_EQ(unusable.Register(target), SystemError(EINVAL));
        EXPECT_FALSE(unusable.IsRegistered(target));
        // With a usable scheme, Unregister looks for files and answers 2, because nothing is
        // registered.
        EXPECT_EQ(unusable.Unregister(target), SystemError(row.unregistered));
    }
    // Neither home nor the machine folder may have been created, not even empty.
    EXPECT_FALSE(fs::exists(home));
    EXPECT_FALSE(fs::exists(sandbox.Machine()));
}

// A scheme with '/' or ':' or a leading digit is refused like an empty one, even by Unregister; a
// relative program or a line break in either text is refused only by Register.
INSTANTIATE_TEST_SUITE_P(
    Fields, XdgUriSchemeUnusableFields,
    ::testing::Values(
        FieldsCase{"EmptyScheme", "", "Quarn Remote Control", kProgram, EINVAL},
        FieldsCase{"EmptyDescription", "qrc", "", kProgram, 2},
        FieldsCase{"EmptyProgram", "qrc", "Quarn Remote Control", "", 2},
        FieldsCase{"SchemeWithASlash", "../qrc", "Quarn Remote Control", kProgram, EINVAL},
        FieldsCase{"SchemeWithAColon", "qrc:", "Quarn Remote Control", kProgram, EINVAL},
        FieldsCase{"SchemeStartingWithADigit", "1qrc", "Quarn Remote Control", kProgram, EINVAL},
        // It would be looked up on the PATH of whoever opens a link.
        FieldsCase{"RelativeProgram", "qrc", "Quarn Remote Control", "bin/qgst", 2},
        // A line break would add lines of its own to the entry.
        FieldsCase{"DescriptionWithALineBreak", "qrc", "Quarn\nExec=/bin/sh", kProgram, 2},
        FieldsCase{"ProgramWithALineBreak", "qrc", "Quarn Remote Control",
                   "/bin/qgst\nExec=/bin/sh", 2}),
    ByName());

TEST_F(XdgUriSchemeTest, UndefinedTargetsFailAndChangeNothing) {
    // Any error is accepted; only success fails the test.
    for (const int value : {2, -1}) {
        const auto target = static_cast<RegistryTarget>(value);
        EXPECT_NE(scheme.Register(target), kSuccess) << value;
        EXPECT_FALSE(scheme.IsRegistered(target)) << value;
        EXPECT_NE(scheme.Unregister(target), kSuccess) << value;
    }
    // No folder may have been created for an undefined target.
    EXPECT_FALSE(fs::exists(home));
    EXPECT_FALSE(fs::exists(sandbox.Machine()));
}

// A folder that cannot be written to: the call answers why and no file in it is left half
// written or changed.
struct ReadOnlyCase {
    const char* name;
    const char* folder;  // below the home folder
    bool unregister;     // the call made: Unregister of a registered handler, else Register
    // What IsRegistered must answer after the failed call.
    bool registeredAfter;

    friend std::ostream& operator<<(std::ostream& out, const ReadOnlyCase& row) {
        return out << row.name;
    }
};

class XdgUriSchemeReadOnly : public XdgUriSchemeTest,
                             public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(XdgUriSchemeReadOnly, FolderFailsWithoutHalfWrittenFiles) {
    const auto& row = GetParam();
    // The list and the applications folder exist first, so either folder can be made read-only.
    const std::string others = "[Added Associations]\ntext/plain=editor.desktop;\n";
    WriteFile(UserList(), others);
    fs::create_directories(UserEntry().parent_path());
    if (row.unregister) {
        ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    }
    // Taken after any Register, so the checks below show the failing call changed neither the list
    // nor the folder's contents.
    const std::string list = ReadFile(UserList());
    const fs::path folder = home / row.folder;
    const auto listing = Listing(folder);
    // Sets exactly r-x for everyone, 0555, taking write access away.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exe | fs::perms::group_read |
                                fs::perms::group_exe | fs::perms::others_read |
                                fs::perms::others_exe);

    std::error_code result;
    {
        WithoutFileOverride unprivileged;
        result = row.unregister ? scheme.Unregister(uri_scheme::current_user)
                                : scheme.Register(uri_scheme::current_user);
    }
    // add_perms adds owner rwx to the current bits, giving write access back for the checks and
    // the sandbox's cleanup.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::add_perms);

    // The same error number is expected for every row, whichever folder refused the write.
    EXPECT_EQ(result, SystemError(13));
    // No temporary or half-written file is left in the folder, and nothing in it was removed.
    EXPECT_EQ(Listing(folder), listing);
    EXPECT_EQ(ReadFile(UserList()), list);
    EXPECT_EQ(scheme.IsRegistered(uri_scheme::current_user), row.registeredAfter);
}

// A refused Register leaves nothing registered, whichever of the two folders refused it.
INSTANTIATE_TEST_SUITE_P(
    Folders, XdgUriSchemeReadOnly,
    ::testing::Values(ReadOnlyCase{"RegisterIntoApplications", ".local/share/applications", false,
                                   false},
                      ReadOnlyCase{"RegisterIntoConfig", ".config", false, false},
                      // The default is taken away first, so the handler stays whole.
                      ReadOnlyCase{"UnregisterFromConfig", ".config", true, true}),
    ByName());

// Taking an unreadable list for an empty one would replace everything in it with our line.
TEST_F(XdgUriSchemeTest, UnreadableListIsNeverReplaced) {
    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);
    const std::string list = "[Added Associations]\ntext/plain=editor.desktop;\n";
    WriteFile(UserList(), list);
    // No permission bits at all, so the list cannot be read.
    fs::permissions(UserList(), fs::perms::no_perms);

    std::error_code registered;
    std::error_code unregistered;
    {
        WithoutFileOverride unprivileged;
        // Both calls need to read the list, and each must fail rather than treat it as empty.
        registered = scheme.Register(uri_scheme::current_user);
        unregistered = scheme.Unregister(uri_scheme::current_user);
    }
    // The owner's read and write come back, so ReadFile can show the list was left as it was.
    fs::permissions(UserList(), fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(registered, SystemError(13));
    EXPECT_EQ(unregistered, SystemError(13));
    EXPECT_EQ(ReadFile(UserList()), list);
    // The entry from the first Register is still there, so the failed Unregister stopped at the
    // list without deleting it.
    EXPECT_EQ(ReadFile(UserEntry()), kEntry);
}

// Run as root for a user, the setup must leave the user's own file theirs.
TEST_F(XdgUriSchemeTest, ExistingListKeepsItsOwnerAndMode) {
    // Handing a file to another owner takes root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
    WriteFile(UserList(), "[Added Associations]\n");
    // These ids differ from the running root's, so a list replaced by a newly created file would
    // show a different owner.
    ASSERT_EQ(chown(UserList().c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(UserList().c_str(), 0640), 0);

    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);

    struct stat status {};
    ASSERT_EQ(stat(UserList().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    // Mode 0640 must survive too, rather than the mode a new file would get.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_TRUE(scheme.IsRegistered(uri_scheme::current_user));
}

// Lists kept elsewhere and linked into place stay linked.
TEST_F(XdgUriSchemeTest, LinkedListIsWrittenWhereItPoints) {
    const fs::path kept = sandbox.Root() / "dotfiles/mimeapps.list";
    WriteFile(kept, "[Added Associations]\n");
    fs::create_directories(UserList().parent_path());
    // The list is a symbolic link to a file in another folder.
    fs::create_symlink(kept, UserList());

    ASSERT_EQ(scheme.Register(uri_scheme::current_user), kSuccess);

    // The link itself stays in place.
    EXPECT_TRUE(fs::is_symlink(UserList()));
    // The content lands in the file the link points to, with the new section after a blank line.
    EXPECT_EQ(ReadFile(kept), "[Added Associations]\n\n[Default Applications]\n" + kOurDefault);
    EXPECT_TRUE(scheme.IsRegistered(uri_scheme::current_user));
}

}  // namespace
