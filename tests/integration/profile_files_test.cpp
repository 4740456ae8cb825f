/*
 * Checks the profile files written during integration. ComProfText builds the profile XML with its
 * values escaped, and JoinInstallPath puts exactly one separator between a folder and a file name.
 * WriteOwnerOnlyFile writes through LinuxOwnerOnlyFiles: it replaces earlier content whole, with
 * CRLF line ends and mode 0600, or answers false when the folder refuses the write. Each file test
 * works in its own Sandbox folder.
 */
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "integration/profile_files.h"
#include "platform/linux/linux_owner_only_files.h"
#include "support/sandbox.h"
#include "support/without_file_override.h"

namespace {

TEST(ProfileFiles, ComProfIsByteExactWithItsValuesEscaped) {
    // The whole text is compared, so any change of indentation, attribute order or line end fails
    // the test; the '&', '<' and '>' in the URL and the key must come back as &amp;, &lt; and
    // &gt;.
    EXPECT_EQ(integration::ComProfText("portal.example&<x>", "key&1",
                                       "0f8fad5b-d9cb-469f-a165-70867728950e"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<ComProf>\n"
              "\t<Version>4</Version>\n"
              "\t<Profiles>\n"
              "\t\t<Profile Type=\"20\" Name=\"Quarn Portal\" "
              "Id=\"0f8fad5b-d9cb-469f-a165-70867728950e\" "
              "AutoStart=\"true\">\n"
              "\t\t\t<Url>portal.example&amp;&lt;x&gt;</Url>\n"
              "\t\t\t<AccountName/>\n"
              "\t\t\t<Password/>\n"
              "\t\t\t<LiveUpdate>true</LiveUpdate>\n"
              "\t\t\t<NetNumber>0</NetNumber>\n"
              "\t\t\t<EnrollKey>key&amp;1</EnrollKey>\n"
              "\t\t</Profile>\n"
              "\t</Profiles>\n"
              "</ComProf>\n");
    // No key: an empty element with both tags, never a self-closing one.
    EXPECT_NE(integration::ComProfText("p", "", "id").find("\t\t\t<EnrollKey></EnrollKey>\n"),
              std::string::npos);
}

// One row: the install folder, and the path expected from joining it with "uid.xml".
struct JoinCase {
    const char* folder;
    const char* path;

    // Prints only the folder, in quotes, so a failing row shows its input even when that input is
    // empty or has blanks.
    friend std::ostream& operator<<(std::ostream& out, const JoinCase& row) {
        return out << '"' << row.folder << '"';
    }
};

class InstallPath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(InstallPath, GetsOneSeparator) {
    EXPECT_EQ(integration::JoinInstallPath(GetParam().folder, "uid.xml"), GetParam().path);
}

// The rows cover a folder without and with a trailing slash (both give one '/'), a blank inside
// the folder (kept as is), and an empty folder (gives the bare file name with no leading slash).
INSTANTIATE_TEST_SUITE_P(Folders, InstallPath,
                         ::testing::Values(JoinCase{"/opt/quarn/host", "/opt/quarn/host/uid.xml"},
                                           JoinCase{"/opt/quarn/host/", "/opt/quarn/host/uid.xml"},
                                           JoinCase{"/opt/my host", "/opt/my host/uid.xml"},
                                           JoinCase{"", "uid.xml"}));

TEST(ProfileFiles, AreWrittenWithCrLfForTheirOwnerOnly) {
    Sandbox sandbox;
    const auto path = (sandbox.Root() / "uid.xml").string();
    {
        // The earlier file is longer than the new text, so a write that overlays instead of
        // truncating would leave its tail behind.
        std::ofstream earlier(path);
        earlier << "an earlier, longer profile that must not shine through\n";
    }
    // 0644 is set on purpose so the later check shows that an existing file's mode is narrowed to
    // 0600, and not just created that way.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    ASSERT_TRUE(integration::WriteOwnerOnlyFile(platform::LinuxOwnerOnlyFiles(), path,
                                                integration::UidText()));

    // Every line must end in CR LF, and the earlier text must be gone entirely.
    EXPECT_EQ(ReadFile(path),
              "<?xml version=\"1.0\" "
              "encoding=\"utf-8\"?>\r\n<ComProf>\r\n\t<Version>4</Version>\r\n</ComProf>\r\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Masking with 0777 compares only the permission bits and drops the file type bits.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(ProfileFiles, FolderThatCannotBeWrittenIsReported) {
    Sandbox sandbox;
    const auto folder = sandbox.Root() / "locked";
    boost::filesystem::create_directory(folder);
    // 0555 leaves the folder readable and searchable but not writable.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    {
        // The block ends before the folder's mode is restored below.
        const WithoutFileOverride withoutOverride;
        EXPECT_FALSE(integration::WriteOwnerOnlyFile(platform::LinuxOwnerOnlyFiles(),
                                                     (folder / "comprof.xml").string(), "x\n"));
    }
    // Write access is restored before the checks and before the Sandbox is destroyed, so the
    // folder can be removed; no comprof.xml may be left, not even an empty one.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_FALSE(boost::filesystem::exists(folder / "comprof.xml"));
}

}  // namespace
