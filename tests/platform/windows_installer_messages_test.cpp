/*
 * Checks the installer glue against fixed inputs: the command line built from an install request,
 * how each installer message type becomes observer calls and a reply code, how progress text fills
 * four numeric fields, and how a value is cut out after a marker. RecordingObserver turns each
 * observer call into a line of text and answers every bool-returning call with the one switch
 * goOn, so a test compares the whole call sequence at once. WindowsInstallerMessages keeps
 * progress fields and product properties across Deliver calls, so tests that feed several messages
 * depend on their order.
 */
#include "platform/windows_installer_messages.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::InstallRequest;

// One request and the exact line it must produce; printing the line lets gtest name a failing case
// by it.
struct CommandLineCase {
    InstallRequest request;
    std::string line;

    friend std::ostream& operator<<(std::ostream& out, const CommandLineCase& row) {
        return out << row.line;
    }
};

class InstallerCommandLines : public ::testing::TestWithParam<CommandLineCase> {};

// The line is what the Windows Installer takes: quotes wherever a value would otherwise run into
// the next property or lose its own quotes.
TEST_P(InstallerCommandLines, SayWhatTheRequestAsks) {
    EXPECT_EQ(platform::InstallerCommandLine(GetParam().request), GetParam().line);
}

// Traced: transforms are joined by ';' inside one pair of quotes, so "/a b/one;/two" keeps its
// space. A value with a space, or an empty one, is quoted, and quotes inside a value are doubled,
// so say "hi" becomes "say ""hi""". A plain value such as 0 stays bare, and an empty request gives
// an empty line. The request's first field, the package path, never appears in the line.
INSTANTIATE_TEST_SUITE_P(
    Requests, InstallerCommandLines,
    ::testing::Values(CommandLineCase{{"/w/msi", {"/w/mst"}, {{"KX_LAUNCH_QUARN", "0"}}},
                                      "transforms=\"/w/mst\" KX_LAUNCH_QUARN=0"},
                      CommandLineCase{{"p", {"/a b/one", "/two"}, {}},
                                      "transforms=\"/a b/one;/two\""},
                      CommandLineCase{{"p", {}, {{"A", "x y"}, {"B", ""}, {"C", "say \"hi\""}}},
                                      "A=\"x y\" B=\"\" C=\"say \"\"hi\"\"\""},
                      CommandLineCase{{"p", {}, {}}, ""}));

// What the observer was told, one line per call, and the answer it gives to progress.
class RecordingObserver : public platform::InstallObserver {
public:
    // Field 3 set to 1 shows as back and field 4 set to 1 as script, as the cases below trace; the
    // returned flag is what Deliver turns into its reply.
    bool PhaseBegins(std::int32_t total, bool backward, bool scripted) override {
        return Record("phase " + std::to_string(total) + (backward ? " back" : "") +
                      (scripted ? " script" : ""));
    }
    bool ActionStep(std::int32_t step) override { return Record("step " + std::to_string(step)); }
    bool Advanced(std::int32_t ticks) override {
        return Record("advance " + std::to_string(ticks));
    }
    bool KeepGoing() override { return Record("go on?"); }
    void ProgramEnded(const platform::EndedProgram& ended) override {
        Record("ended " + ended.process + "|" + ended.program + "|" + ended.outcome);
    }
    void Warning(const std::string& text) override { Record("warning " + text); }
    void ProductResolved(const platform::InstalledProduct&) override { Record("product"); }

    // Every call in order, compared as a whole with a case's expected list.
    std::vector<std::string> calls;
    // The single answer for every call that returns bool; false makes progress messages come back
    // as IDCANCEL.
    bool goOn = true;

private:
    // Stores the line before answering, so a call is recorded even when the answer stops the
    // install.
    bool Record(std::string call) {
        calls.push_back(std::move(call));
        return goOn;
    }
};

// A message type and its text, which may be null, with the observer calls they must cause.
struct MessageCase {
    std::uint32_t type;
    const char* text;
    std::vector<std::string> calls;

    friend std::ostream& operator<<(std::ostream& out, const MessageCase& row) {
        // Types print in hex so their flag bits can be read in a failing case's name; a null text
        // prints as (null), since streaming a null char pointer is undefined.
        return out << std::hex << row.type << " \"" << (row.text ? row.text : "(null)") << '"';
    }
};

class InstallerMessageCalls : public ::testing::TestWithParam<MessageCase> {};

TEST_P(InstallerMessageCalls, BecomeTheObserversCalls) {
    RecordingObserver observer;
    platform::WindowsInstallerMessages messages(observer);

    // With goOn left true, every message of every type is answered IDOK.
    EXPECT_EQ(messages.Deliver(GetParam().type, GetParam().text), platform::IDOK);

    EXPECT_EQ(observer.calls, GetParam().calls);
}

constexpr std::uint32_t kProgress = platform::INSTALLMESSAGE_PROGRESS;
constexpr std::uint32_t kInfo = platform::INSTALLMESSAGE_INFO;
constexpr std::uint32_t kWarning = platform::INSTALLMESSAGE_WARNING;

// Field 1 picks the kind of progress: 0 starts a phase with field 2 as its total, 1 reports a step
// of field 2 only when field 3 is 1, and 2 advances by field 2. Type 3, or text that will not
// parse, only asks whether to go on. Extra low bits on the type with a null text still count as
// progress. Information calls the observer only for a whole program ending, whose parentheses and
// colon stay inside the program. The 0x01000000 case makes no call.
INSTANTIATE_TEST_SUITE_P(
    Messages, InstallerMessageCalls,
    ::testing::Values(MessageCase{kProgress, "1: 0 2: 1000 3: 0 4: 1", {"phase 1000 script"}},
                      MessageCase{kProgress, "1: 0 2: 500 3: 1 4: 0", {"phase 500 back"}},
                      MessageCase{kProgress, "1: 1 2: 25 3: 1", {"step 25"}},
                      // Steps not used: nothing to show, only the question.
                      MessageCase{kProgress, "1: 1 2: 25 3: 0", {"go on?"}},
                      MessageCase{kProgress, "1: 2 2: 100", {"advance 100"}},
                      MessageCase{kProgress, "1: 3 2: 400", {"go on?"}},
                      MessageCase{kProgress, "not progress", {"go on?"}},
                      MessageCase{kProgress | 0x0B, nullptr, {"go on?"}},
                      MessageCase{kWarning, "careful", {"warning careful"}},
                      MessageCase{kInfo,
                                  "Ending program 42 (/opt/a (b): c/prog): ended",
                                  {"ended 42|/opt/a (b): c/prog|ended"}},
                      MessageCase{kInfo, "Ending program 42 without a file", {}},
                      MessageCase{kInfo, "Property(S): SOURCELIST = /opt/quarn/host", {}},
                      MessageCase{0x01000000, "an error", {}}));

// The second message carries only fields 1 and 2, so the phase is still backward and scripted from
// the first: phase 10 back script.
TEST(InstallerMessages, FieldsLeftOutKeepTheirEarlierValues) {
    RecordingObserver observer;
    platform::WindowsInstallerMessages messages(observer);

    messages.Deliver(kProgress, "1: 0 2: 1000 3: 1 4: 1");
    messages.Deliver(kProgress, "1: 0 2: 10");

    EXPECT_EQ(observer.calls,
              (std::vector<std::string>{"phase 1000 back script", "phase 10 back script"}));
}

// Only calls that answer can stop the install: a refusing observer turns every progress reply into
// IDCANCEL, even for unreadable or null text, while information and warnings still get IDOK.
TEST(InstallerMessages, ObserverThatStopsTurnsProgressIntoCancelButNotInformation) {
    RecordingObserver observer;
    observer.goOn = false;
    platform::WindowsInstallerMessages messages(observer);

    EXPECT_EQ(messages.Deliver(kProgress, "1: 2 2: 1"), platform::IDCANCEL);
    EXPECT_EQ(messages.Deliver(kProgress, "not progress"), platform::IDCANCEL);
    EXPECT_EQ(messages.Deliver(kProgress, nullptr), platform::IDCANCEL);
    EXPECT_EQ(messages.Deliver(kInfo, "Property(S): SOURCELIST = /opt/quarn/host"), platform::IDOK);
    EXPECT_EQ(messages.Deliver(kWarning, "careful"), platform::IDOK);
}

// Product properties are gathered from separate information lines; each Property(S) line sets one
// field of Product(), with KxInstallOverwrite landing in overwrite and SOURCELIST in folder.
TEST(InstallerMessages, InformationLinesNameTheProduct) {
    RecordingObserver observer;
    platform::WindowsInstallerMessages messages(observer);

    for (const char* line :
         {"Property(S): KxInstallOverwrite = 1", "Property(S): ProductCode = {A}",
          "Property(S): ProductName = Quarn Host", "Property(S): ProductVersion = 1.2.3",
          "Property(S): SOURCELIST = /opt/quarn/host", "Property(S): UpgradeCode = {B}",
          // Only the exact property counts for the codes.
          "Property(S): ProductCodes = {C}", "ProductCode = {D}"}) {
        messages.Deliver(kInfo, line);
    }

    // The near misses come after the real values, so a loose match would have replaced {A}.
    const platform::InstalledProduct& product = messages.Product();
    EXPECT_EQ(product.productCode, "{A}");
    EXPECT_EQ(product.upgradeCode, "{B}");
    EXPECT_EQ(product.name, "Quarn Host");
    EXPECT_EQ(product.version, "1.2.3");
    EXPECT_EQ(product.folder, "/opt/quarn/host");
    EXPECT_EQ(product.overwrite, "1");
}

// Text for ParseProgressFields, whether it is accepted, and all four fields afterward.
struct FieldsCase {
    const char* text;
    bool accepted;
    std::vector<std::int32_t> fields;  // after the text, starting from {9, 9, 9, 9}

    friend std::ostream& operator<<(std::ostream& out, const FieldsCase& row) {
        return out << '"' << row.text << '"';
    }
};

class ProgressFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(ProgressFields, AreReadUpToWhereTheTypeNeedsThem) {
    // Nine marks each field the text leaves untouched.
    std::int32_t fields[4] = {9, 9, 9, 9};

    EXPECT_EQ(platform::ParseProgressFields(GetParam().text, fields), GetParam().accepted);

    EXPECT_EQ(std::vector<std::int32_t>(fields, fields + 4), GetParam().fields);
}

// Field 1 decides how far reading goes: type 2 stops after field 2 and type 1 after field 3, while
// type 0 reads all four. A number ends at its first non-digit, so 12abc gives 12 and reading
// carries on. Empty text, a missing or unreadable number, and a field index outside 1 to 4 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressFields,
    ::testing::Values(FieldsCase{"1: 0 2: 1000 3: 0 4: 1", true, {0, 1000, 0, 1}},
                      FieldsCase{"1: 2 2: 100", true, {2, 100, 9, 9}},
                      // A report ends at its field 2; what follows is not read.
                      FieldsCase{"1: 2 2: 100 3: 7", true, {2, 100, 9, 9}},
                      FieldsCase{"1: 1 2: 50 3: 1 4: 5", true, {1, 50, 1, 9}},
                      FieldsCase{"1: 0 2: -5 3: 1 4: 0", true, {0, -5, 1, 0}},
                      FieldsCase{"1: 0 2: 12abc 3: 0", true, {0, 12, 0, 9}},
                      FieldsCase{"1: 0 ", true, {0, 9, 9, 9}}, FieldsCase{"4", true, {9, 9, 9, 0}},
                      FieldsCase{"", false, {9, 9, 9, 9}}, FieldsCase{"1: x", false, {9, 9, 9, 9}},
                      FieldsCase{"1:", false, {9, 9, 9, 9}},
                      FieldsCase{"5: 3", false, {9, 9, 9, 9}},
                      // What was read before the bad field stays.
                      FieldsCase{"1: 0 2: 10 9: 1", false, {0, 10, 9, 9}}));

// Text, and the value expected after the marker or none.
struct MarkerCase {
    std::string text;
    std::optional<std::string> folder;

    friend std::ostream& operator<<(std::ostream& out, const MarkerCase& row) {
        // Only the first 60 characters print, since one case carries a value over a million
        // characters long.
        return out << '"' << row.text.substr(0, 60) << (row.text.size() > 60 ? "...\"" : "\"");
    }
};

class FolderMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(FolderMarker, TakesTheValueAfterTheLastMarker) {
    EXPECT_EQ(platform::ValueAfterMarker(GetParam().text, "SOURCELIST = "), GetParam().folder);
}

// Traced: a value holding a line break, or ending in a carriage return, gives none. In the
// two-marker text the later marker leaves /b; where the later one leaves nothing, the earlier one
// wins, and its value runs to the end with the later marker inside it.
INSTANTIATE_TEST_SUITE_P(
    Texts, FolderMarker,
    ::testing::Values(MarkerCase{"Property(S): SOURCELIST = /opt/my host/", "/opt/my host/"},
                      // Something must stand before the marker, and something after it.
                      MarkerCase{"SOURCELIST = /opt/quarn/host", std::nullopt},
                      MarkerCase{"Property(S): SOURCELIST = ", std::nullopt},
                      MarkerCase{"Property(S): SOURCELIST = /a\n/b", std::nullopt},
                      MarkerCase{"Property(S): SOURCELIST = /a\r", std::nullopt},
                      // The last marker that still leaves a value wins.
                      MarkerCase{"Property(S): X = SOURCELIST = /a SOURCELIST = /b", "/b"},
                      MarkerCase{"Property(S): X = SOURCELIST = /a SOURCELIST = ",
                                 "/a SOURCELIST = "},
                      // However long the value, matching takes no more stack.
                      MarkerCase{"Property(S): SOURCELIST = /" + std::string(1 << 20, 'a'),
                                 "/" + std::string(1 << 20, 'a')}));

}  // namespace
