// The include-rules check over small source trees made by the test, and over the repository's own.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "support/sandbox.h"
#include "ui/child_process.h"

namespace {

namespace fs = boost::filesystem;

ChildResult RunCheck(const fs::path& root) {
    return RunChild(QUARN_PYTHON3_PATH,
                    {.arguments = {QUARN_CHECK_INCLUDES_PATH, "--root", root.string()}});
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path.string()) << text;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.insert(line);
    return lines;
}

// Layers low to high, then what stands beside them and two files with a door of their own.
constexpr char kTable[] =
    "# Where code goes\n"
    "\n"
    "| folder | job | may include |\n"
    "|---|---|---|\n"
    "| `low/` | the bottom | the standard library |\n"
    "| `mid/` | the middle | `low/`, the ids of `top/ids.h` |\n"
    "| `top/` | the top | everything above |\n"
    "\n"
    "## Beside\n"
    "\n"
    "| folder | job | may include |\n"
    "|---|---|---|\n"
    "| `low/os/` | one system's services | `low/` |\n"
    "| `low/os/root.cpp` | puts the system together | `mid/` |\n"
    "| `top/main.cpp` | the entry | `low/os/root.h` |\n";

struct IncludeCase {
    const char* file;  // below src/
    const char* included;
    bool allowed;
};

const IncludeCase kCases[] = {
    {"low/a.cpp", "low/a.h", true},
    {"low/a.cpp", "mid/b.h", false},  // a lower layer never includes a higher one
    {"low/a.cpp", "config.h", true},  // outside every folder of the table
    {"mid/b.cpp", "low/a.h", true},
    {"mid/b.cpp", "top/ids.h", true},  // a header its row names alone
    {"mid/b.cpp", "top/other.h", false},
    {"mid/b.cpp", "low/os/c.h", false},  // a nested folder is not its parent's
    {"top/d.cpp", "mid/b.h", true},
    {"top/d.cpp", "low/a.h", true},
    {"top/d.cpp", "low/os/c.h", false},  // "everything above" is its own table's rows
    {"low/os/c.cpp", "low/a.h", true},
    {"low/os/c.cpp", "mid/b.h", false},
};

TEST(IncludeRules, EachIncludeIsHeldToItsRowOfTheTable) {
    Sandbox sandbox;
    const fs::path root = sandbox.Root() / "tree";
    WriteFile(root / "src/README.md", kTable);
    std::set<std::string> expected;
    int line = 0;
    for (const IncludeCase& row : kCases) {
        // One include per file, each file its own, so every offence has a line of its own.
        const std::string file = std::string(row.file);
        const std::string named = file.substr(0, file.rfind('.')) + "_" + std::to_string(++line) +
                                  file.substr(file.rfind('.'));
        const std::string include = std::string("#include \"") + row.included + "\"";
        WriteFile(root / "src" / named, "// a case\n" + include + "\n");
        if (!row.allowed) expected.insert("src/" + named + ":2: " + include);
    }
    // The files the table names by themselves: a file's row adds to its folder's, and only to it.
    WriteFile(root / "src/top/main.cpp", "#include \"low/os/root.h\"\n#include \"low/os/c.h\"\n");
    WriteFile(root / "src/low/os/root.cpp", "#include \"mid/b.h\"\n#include \"top/d.h\"\n");
    expected.insert("src/top/main.cpp:2: #include \"low/os/c.h\"");
    expected.insert("src/low/os/root.cpp:2: #include \"top/d.h\"");

    const ChildResult result = RunCheck(root);

    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(Lines(result.output), expected);
}

TEST(IncludeRules, ATreeThatKeepsToItsTablePasses) {
    Sandbox sandbox;
    const fs::path root = sandbox.Root() / "tree";
    WriteFile(root / "src/README.md", kTable);
    WriteFile(root / "src/top/d.cpp", "#include \"mid/b.h\"\n#include <vector>\n");
    WriteFile(root / "src/mid/b.cpp", "#include \"low/a.h\"\n");

    const ChildResult result = RunCheck(root);

    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
}

TEST(IncludeRules, WithoutATableNothingCountsAsChecked) {
    Sandbox sandbox;
    const fs::path root = sandbox.Root() / "tree";
    WriteFile(root / "src/top/d.cpp", "#include \"low/a.h\"\n");
    EXPECT_EQ(RunCheck(root).exitCode, 2);

    WriteFile(root / "src/README.md", "# Where code goes\n\nNo table here.\n");
    EXPECT_EQ(RunCheck(root).exitCode, 2);
}

TEST(IncludeRules, TheRepositoryKeepsToItsOwnTable) {
    const ChildResult result = RunCheck(QUARN_SOURCE_ROOT);

    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
}

}  // namespace
