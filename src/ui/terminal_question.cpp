#include "ui/terminal_question.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <string>

#include "ui/terminal_text.h"

namespace ui {

namespace {

// Longer answers are read to their end but not kept: none of them can be a yes.
constexpr std::size_t kLongestAnswer = 64;

struct Answer {
    std::string text;
    bool endedLine = false;  // whether a line feed ended it, rather than the end of the input
};

// One line, byte by byte, so that nothing after it is taken from the input.
std::optional<Answer> ReadAnswer(int in) {
    Answer answer;
    bool readAny = false;
    for (char byte = 0;;) {
        const ssize_t count = read(in, &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        readAny = true;
        if (byte == '\n') {
            answer.endedLine = true;
            break;
        }
        if (answer.text.size() <= kLongestAnswer) answer.text += byte;
    }
    if (!readAny) return std::nullopt;
    return answer;
}

std::string Normalized(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    std::string word = text.substr(first, last - first + 1);
    for (char& character : word) {
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return word;
}

bool IsYes(const std::optional<Answer>& answer) {
    if (!answer) return false;
    const std::string word = Normalized(answer->text);
    return word == "y" || word == "yes";
}

// A terminal echoes the answer's line feed; otherwise the next output would join the question.
void EndQuestionLine(int in, int out, const std::optional<Answer>& answer) {
    const bool echoed = isatty(in) == 1 && answer && answer->endedLine;
    if (!echoed) WriteAll(out, "\n");
}

}  // namespace

bool AskYesOrNo(int in, int out, std::string_view question) {
    WriteAll(out, question);
    const auto answer = ReadAnswer(in);
    EndQuestionLine(in, out, answer);
    return IsYes(answer);
}

}  // namespace ui
