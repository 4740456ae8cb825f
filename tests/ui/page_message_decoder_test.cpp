// Every kind of page message turned into its call, with wParam and lParam read as the engine
// posts them.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "ui/page_message_decoder.h"

using namespace engine;

namespace {

using platform::PageMessage;

// Writes down every call it receives, one after the other.
class CallRecord final : public ui::PageEvents {
public:
    // Each call is appended with no separator, so comparing this one string against a row's
    // expected call also catches a second or missing call.
    std::string calls;

private:
    // The line goes in as received, a trailing line feed included, as the Text row expects.
    void Text(const std::string& line) override { calls += "Text(" + line + ")"; }
    void Marquee(bool on) override { calls += on ? "Marquee(on)" : "Marquee(off)"; }
    // Both counts print as unsigned, so an lParam of -1 shows up here as 4294967295.
    void Transfer(std::uint32_t received, std::uint32_t total) override {
        calls += "Transfer(" + std::to_string(received) + ", " + std::to_string(total) + ")";
    }
    // Range, Position and Step print signed values, so a wParam made with Unsigned(-5) reads back
    // as -5.
    void Range(std::int32_t maximum) override { calls += "Range(" + std::to_string(maximum) + ")"; }
    void Position(std::int32_t position) override {
        calls += "Position(" + std::to_string(position) + ")";
    }
    void Step(std::int32_t step) override { calls += "Step(" + std::to_string(step) + ")"; }
    void Finished() override { calls += "Finished()"; }
    // A message with no address still makes this call; the URL then prints as empty, giving
    // "PortalLink()".
    void PortalLink(const std::string& url) override { calls += "PortalLink(" + url + ")"; }
};

// Gives the unsigned bit pattern of a signed value, so rows can post negative positions and steps
// in the unsigned wParam; for example, -5 becomes 4294967291.
constexpr std::uint32_t Unsigned(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

// One posted message, with the single call it should produce and the two answers the classifying
// functions should give for it.
struct DecodeCase {
    const char* name;
    PageMessage message;
    const char* call;  // empty: no call, as the message is unknown
    // Expected result of MovesOnlyTheBar for the message.
    bool onlyTheBar;
    // Expected result of EndsTheRun; only the Finished row sets it.
    bool last;

    friend std::ostream& operator<<(std::ostream& out, const DecodeCase& row) {
        return out << row.name;
    }
};

class PageMessageDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Checks the decoder's return value, the recorded calls and both classifications for every row,
// unknown messages included.
TEST_P(PageMessageDecoding, MakesTheOneCallTheMessageStandsFor) {
    const DecodeCase& row = GetParam();
    CallRecord record;

    // The decoder should report true exactly when the row names a call; for the rows below and
    // above the protocol it must return false.
    EXPECT_EQ(ui::DecodePageMessage(row.message, record), *row.call != '\0');

    // For unknown messages the record must stay empty, even though those rows set both parameters
    // and a text.
    EXPECT_EQ(record.calls, row.call);
    // Unknown messages neither move the bar nor end the run, so both answers are false for them.
    EXPECT_EQ(ui::MovesOnlyTheBar(row.message), row.onlyTheBar);
    EXPECT_EQ(ui::EndsTheRun(row.message), row.last);
}

// Parameters a message does not use are set in some rows, to show that they are left alone.
INSTANTIATE_TEST_SUITE_P(
    Messages, PageMessageDecoding,
    ::testing::Values(
        DecodeCase{"Text",
                   {WM_SETUP_TEXT, 7, 9, "Installing...\n"},
                   "Text(Installing...\n)",
                   false,
                   false},
        DecodeCase{"MarqueeOn", {WM_SETUP_MARQUEE, 1, 0, {}}, "Marquee(on)", true, false},
        DecodeCase{"MarqueeOnForAnyNonZero",
                   {WM_SETUP_MARQUEE, 0x80000000u, 0, {}},
                   "Marquee(on)",
                   true,
                   false},
        DecodeCase{"MarqueeOff", {WM_SETUP_MARQUEE, 0, 5, {}}, "Marquee(off)", true, false},
        DecodeCase{
            "Transfer", {WM_SETUP_TRANSFER, 512, 2048, {}}, "Transfer(512, 2048)", true, false},
        // Counts from 2 GiB on: the total's low 32 bits arrive in the signed lParam.
        DecodeCase{"TransferLowHalves",
                   {WM_SETUP_TRANSFER, 0xFFFFFFFFu, -1, {}},
                   "Transfer(4294967295, 4294967295)",
                   true,
                   false},
        DecodeCase{"TransferOfUnknownLength",
                   {WM_SETUP_TRANSFER, 3000000000u, 0, {}},
                   "Transfer(3000000000, 0)",
                   true,
                   false},
        DecodeCase{"Range", {WM_SETUP_RANGE, 3, 500, {}}, "Range(500)", true, false},
        DecodeCase{"Position", {WM_SETUP_POSITION, 120, 4, {}}, "Position(120)", true, false},
        DecodeCase{"PositionNegative",
                   {WM_SETUP_POSITION, Unsigned(-5), 0, {}},
                   "Position(-5)",
                   true,
                   false},
        DecodeCase{"Step", {WM_SETUP_STEP, 7, 0, {}}, "Step(7)", true, false},
        DecodeCase{"StepNegative",
                   {WM_SETUP_STEP, Unsigned(-2147483647 - 1), 0, {}},
                   "Step(-2147483648)",
                   true,
                   false},
        DecodeCase{"Finished", {WM_SETUP_FINISHED, 0, 0, {}}, "Finished()", false, true},
        DecodeCase{"PortalLink",
                   {WM_SETUP_PORTAL_LINK, 0, 0, "https://127.0.0.9/portal/"},
                   "PortalLink(https://127.0.0.9/portal/)",
                   false,
                   false},
        DecodeCase{"PortalLinkWithoutAddress",
                   {WM_SETUP_PORTAL_LINK, 0, 0, {}},
                   "PortalLink()",
                   false,
                   false},
        DecodeCase{"BelowTheProtocol", {WM_SETUP_TEXT - 1, 1, 1, "x"}, "", false, false},
        DecodeCase{"AboveTheProtocol", {WM_SETUP_PORTAL_LINK + 1, 1, 1, "x"}, "", false, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
