#include "install/install_progress.h"

#include <cstdlib>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A value runs to the next space or the end; it reads like a plain string-to-integer conversion.
std::int32_t ReadValue(const char* value) {
    return static_cast<std::int32_t>(std::strtoll(value, nullptr, 10));
}

const char* NextField(const char* cursor) {
    while (*cursor != '\0' && *cursor != ' ') ++cursor;
    return cursor;
}

}  // namespace

bool ParseProgressFields(const char* text, InstallProgressState& state) {
    std::int32_t* const fields = state.fields;
    if (text == nullptr || *text == '\0') return false;
    for (const char* cursor = text;;) {
        const char field = *cursor;
        // The field digit is followed by two characters (": ") that are not looked at, but never
        // read past the end.
        const char* value = cursor + 1;
        for (int skip = 0; skip < 2 && *value != '\0'; ++skip) ++value;
        switch (field) {
            case '1':
                if (!IsDigit(*value)) return false;
                fields[0] = *value - '0';
                break;
            case '2':
                fields[1] = ReadValue(value);
                if (fields[0] == 2 || fields[0] == 3) return true;
                break;
            case '3':
                fields[2] = ReadValue(value);
                if (fields[0] == 1) return true;
                break;
            case '4':
                fields[3] = ReadValue(value);
                return true;
            default:
                return false;
        }
        cursor = NextField(value);
        if (*cursor == '\0') return true;
        ++cursor;
        if (*cursor == '\0') return true;
    }
}
