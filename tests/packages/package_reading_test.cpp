#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "packages/package_fixture.h"

using ::testing::HasSubstr;

namespace {

struct FreeWriter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

// The 512 bytes of a ustar header of a regular file.
std::string UstarHeader(const std::string& name, std::int64_t size) {
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        header.replace(at, text.size(), text);
        static_cast<void>(width);
    };
    const auto octal = [](std::int64_t value, int digits) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<long long>(value));
        return std::string(text);
    };
    put(0, 100, name);
    put(100, 8, octal(0644, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    put(124, 12, octal(size, 11));
    put(136, 12, octal(0, 11));
    header.replace(148, 8, 8, ' ');
    header[156] = '0';
    put(257, 6, std::string("ustar") + '\0');
    put(263, 2, "00");
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    put(148, 8, octal(sum, 6) + '\0');
    return header;
}

// A tar archive whose last entry, payload/zeros, is declared as size bytes of which only written
// are there (the installer must stop long before it would notice), compressed by gzip layers
// times.
fs::path Bomb(const fs::path& path, std::int64_t size, std::int64_t written, int layers) {
    const std::string packageJson = pack::ManifestText(
        {kProductCode, kUpgradeCode, "Bomb", "1.0.0", {{"INSTALLDIR", "/opt/bomb"}}});
    std::string start =
        UstarHeader("package.json", static_cast<std::int64_t>(packageJson.size())) + packageJson;
    start.resize((start.size() + 511) / 512 * 512, '\0');
    start += UstarHeader("payload/zeros", size);
    // The compression is all the archive library does here: the bytes are one raw entry.
    const std::unique_ptr<archive, FreeWriter> writer(archive_write_new());
    EXPECT_EQ(archive_write_set_format_raw(writer.get()), ARCHIVE_OK);
    for (int layer = 0; layer < layers; ++layer)
        EXPECT_EQ(archive_write_add_filter_gzip(writer.get()), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "bomb");
    archive_entry_set_filetype(entry, AE_IFREG);
    EXPECT_EQ(archive_write_header(writer.get(), entry), ARCHIVE_OK);
    archive_entry_free(entry);
    archive_write_data(writer.get(), start.data(), start.size());
    const std::vector<char> zeros(1 << 20, '\0');
    for (std::int64_t done = 0; done < written; done += static_cast<std::int64_t>(zeros.size())) {
        EXPECT_EQ(archive_write_data(writer.get(), zeros.data(), zeros.size()),
                  static_cast<la_ssize_t>(zeros.size()));
    }
    EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
    return path;
}

class PackageReading : public PackageTest {};

// What a few downloaded bytes may cost before anything is known of their publisher is bounded:
// the package is refused, quickly, for what it is, before its end is ever reached.
TEST_F(PackageReading, DecompressionBombsAreRefusedForWhatTheyAre) {
    struct Case {
        const char* name;
        std::int64_t size;
        std::int64_t written;
        int layers;
        std::string detail;
    };
    const std::int64_t gib = std::int64_t{1} << 30;
    const std::vector<Case> cases = {
        // tar in gzip in gzip: each layer multiplies what a few bytes expand to.
        {"CompressedTwice", 64 << 20, 64 << 20, 2,
         "the package is damaged: it is compressed more than once"},
        // Once compressed, but expanding to more than any payload does.
        {"CompressedOnce", 64 * gib, 320 << 20, 1,
         "the package is damaged: it expands to more than "},
    };
    for (const Case& bomb : cases) {
        SCOPED_TRACE(bomb.name);
        recorder.Clear();
        const fs::path package =
            Bomb(Root() / (std::string(bomb.name) + ".pkg"), bomb.size, bomb.written, bomb.layers);

        EXPECT_EQ(installer.VerifyPackage(package.string(), recorder),
                  platform::ERROR_INSTALL_PACKAGE_INVALID);

        EXPECT_THAT(installer.LastErrorText(), HasSubstr(bomb.detail));
        EXPECT_FALSE(fs::exists(Root() / "opt"));
    }
}

// A long scan of a sound package asks the handler as it goes, so a cancel (the wizard's button, a
// SIGTERM) ends it there, before anything is written.
TEST_F(PackageReading, CancelDuringTheScanOfALargePackageEndsIt) {
    // Compressed, so that the scan must decompress it all to see its entries.
    const fs::path package =
        BuildPackage({{"a.txt", "a"}, {"big.bin", Pattern(3 * packages::kAskEveryBytes)}},
                     Product(), pack::Compression::Gzip);
    recorder.cancelAt = 1;

    EXPECT_EQ(Install(package), platform::ERROR_INSTALL_USEREXIT);

    // One question, answered with the cancel; the copy's progress never began.
    EXPECT_EQ(recorder.Progress(), std::vector<std::string>{"go on?"});
    EXPECT_FALSE(fs::exists(InstallDir()));
    EXPECT_FALSE(fs::exists(RecordPath()));
}

}  // namespace
