#include "platform/download_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using platform::DownloadFile;

// A path as the text above the platform carries it: UTF-8 on both systems.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class DownloadFileTest : public ::testing::Test {
protected:
    DownloadFileTest() { fs::create_directories(folder); }
    ~DownloadFileTest() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // What is in the package file; fails the test when there is none.
    std::string Content() const {
        std::ifstream held(package, std::ios::binary);
        EXPECT_TRUE(held);
        return {std::istreambuf_iterator<char>(held), std::istreambuf_iterator<char>()};
    }

    void Hold(const std::string& bytes) const { std::ofstream(package, std::ios::binary) << bytes; }

    const fs::path folder =
        fs::temp_directory_path() / ("quarn-download-" + std::to_string(std::random_device()()));
    // Not ASCII, so that the name must pass as UTF-8.
    const fs::path package = folder / fs::path(u8"Quarn H\u00f4te.msi");
    DownloadFile file;
};

TEST_F(DownloadFileTest, AFreshDownloadEmptiesWhatWasHeld) {
    Hold("bytes of another body");

    ASSERT_TRUE(file.Open(Utf8(package), false));
    EXPECT_EQ(file.Write("new", 3), 3u);
    file.Close();

    EXPECT_EQ(Content(), "new");
}

// The rest of a body goes after the held bytes, and a write cut short before is no part of it.
TEST_F(DownloadFileTest, TheRestFollowsTheHeldBytes) {
    Hold("abc-cut-short");

    ASSERT_TRUE(file.Open(Utf8(package), true));
    ASSERT_TRUE(file.Truncate(3));
    ASSERT_TRUE(file.Seek(3));
    EXPECT_EQ(file.Write("def", 3), 3u);
    file.Close();

    EXPECT_EQ(Content(), "abcdef");
}

// The server sends the whole body after all: it replaces the held bytes.
TEST_F(DownloadFileTest, AWholeBodyAgainStartsFromTheBeginning) {
    Hold("abcdef");
    ASSERT_TRUE(file.Open(Utf8(package), true));

    ASSERT_TRUE(file.Truncate(0));
    ASSERT_TRUE(file.Seek(0));
    EXPECT_EQ(file.Write("xy", 2), 2u);
    file.Close();

    EXPECT_EQ(Content(), "xy");
}

TEST_F(DownloadFileTest, AFileThatCannotBeOpenedTakesNothing) {
    EXPECT_FALSE(file.Open(Utf8(folder / "missing" / "package.msi"), false));

    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write("new", 3), 0u);
    EXPECT_FALSE(file.Truncate(0));
    EXPECT_FALSE(file.Seek(0));
}

}  // namespace
