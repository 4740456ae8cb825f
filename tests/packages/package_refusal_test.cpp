/*
 * Tests that the installer refuses bad input before anything reaches the disk: no install folder,
 * no record, no products folder and no progress reports. Four parameterized suites each pair a
 * case struct, a PrintTo that shows the case's name, and an instantiation. PackageRefusal writes
 * an uncompressed archive through a Maker and signs whatever manifest text the Maker returns.
 * PackageFileRefusal derives a broken or absent file from a good package. PackageArgumentRefusal
 * supplies the text of a transform file and properties requested on the command line.
 * PackageValueRefusal puts hostile property values in the package or in its transform. A last test
 * shows that a long value within the limit still installs.
 */
#include <fstream>
#include <functional>
#include <ostream>

#include "packages/package_fixture.h"

namespace {

using pack::ArchiveWriter;
using pack::SpecialEntry;

// Writes the package a case describes: usually a good manifest and good files, then the entry
// under test last, so an installer that wrote as it read would already have written the others.
// Returns the package.json it wrote, which the publisher then signs with what it wrote, so that
// what is refused is the case's entry, not a missing signature.
using Maker = std::function<std::string(ArchiveWriter&, const std::string& manifest)>;

// Writes the manifest first, then a payload folder, a plain file and an executable with mode 0755.
// It returns the manifest unchanged, so the signature covers exactly what was written.
std::string GoodStart(ArchiveWriter& writer, const std::string& manifest) {
    writer.AddFile("package.json", manifest);
    writer.AddFolder("payload");
    writer.AddFile("payload/good.txt", "good");
    writer.AddFile("payload/bin/run", "run", 0755);
    return manifest;
}

// Appends the case's entry after a complete good package, so every other entry has been read
// before the bad one.
Maker GoodThen(std::function<void(ArchiveWriter&)> last) {
    return [last](ArchiveWriter& writer, const std::string& manifest) {
        GoodStart(writer, manifest);
        last(writer);
        return manifest;
    };
}

// Ignores the fixture's manifest and writes the given text as package.json. Returning that text
// means the signature matches it, so only the text's content can be refused.
Maker WithManifest(std::string manifest) {
    return [manifest](ArchiveWriter& writer, const std::string&) {
        writer.AddFile("package.json", manifest);
        writer.AddFile("payload/good.txt", "good");
        return manifest;
    };
}

struct RefusalCase {
    const char* name;
    Maker make;
    // What the installer says beyond its code: the entry and what is wrong with it. Empty where the
    // archive is sound and package.json is what is refused.
    std::string detail = {};
    // No case in this file sets a code, so every refusal here is expected as
    // ERROR_INSTALL_PACKAGE_INVALID.
    std::uint32_t code = platform::ERROR_INSTALL_PACKAGE_INVALID;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const RefusalCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageRefusal : public PackageTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // Each case writes over the same Root()/bad.pkg file.
    fs::path Write(const Maker& make) {
        const fs::path package = Root() / "bad.pkg";
        ArchiveWriter writer;
        // Without compression, the archive holds its entries exactly in the order and form the
        // Maker wrote them.
        EXPECT_TRUE(writer.Open(package, pack::Compression::None)) << writer.Error();
        // The Maker gets the fixture product's manifest text and returns the text that will be
        // signed, which can differ from what it got.
        const std::string packageJson = make(writer, pack::ManifestText(Product()));
        EXPECT_TRUE(writer.AddSignedManifest(packageJson, publisher.Signer())) << writer.Error();
        EXPECT_TRUE(writer.Close()) << writer.Error();
        return package;
    }
};

TEST_P(PackageRefusal, RefusesBeforeWritingAnything) {
    const fs::path package = Write(GetParam().make);

    EXPECT_EQ(Install(package), GetParam().code);

    // Where a detail is given, the whole error text is checked, including its prefix, not just a
    // part of it.
    if (!GetParam().detail.empty()) {
        EXPECT_EQ(installer.LastErrorText(), "the package is damaged: " + GetParam().detail);
    }
    // Both paths are checked: the install folder's parent and the place the hostile entry names.
    EXPECT_FALSE(fs::exists(Root() / "opt"));
    EXPECT_FALSE(fs::exists(Root() / "evil"));
    // Even the products folder is absent, so no record was started before the refusal.
    EXPECT_FALSE(fs::exists(fs::path(sandbox.Machine().string()) / "var/lib/quarn-setup/products"));
    EXPECT_TRUE(recorder.Progress().empty());
}

// A valid product code but no Properties member, so the manifest lacks INSTALLDIR.
const std::string kManifestWithout = R"({"ProductCode": "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}"})";

INSTANTIATE_TEST_SUITE_P(
    BadPackages, PackageRefusal,
    ::testing::Values(
        RefusalCase{"AbsolutePath", GoodThen([](auto& w) { w.AddFile("/tmp/evil", "x"); }),
                    R"(the entry "/tmp/evil" has an absolute name)"},
        RefusalCase{"AbsolutePayloadPath", GoodThen([](auto& w) { w.AddFile("/payload/x", "x"); }),
                    R"(the entry "/payload/x" has an absolute name)"},
        RefusalCase{"ClimbsOut", GoodThen([](auto& w) { w.AddFile("payload/../../evil", "x"); }),
                    R"(the entry "payload/../../evil" climbs out of its folder with "..")"},
        RefusalCase{"ClimbsOutFromDeeper",
                    GoodThen([](auto& w) { w.AddFile("payload/a/../../../evil", "x"); }),
                    R"(the entry "payload/a/../../../evil" climbs out of its folder with "..")"},
        RefusalCase{"ClimbingFolder", GoodThen([](auto& w) { w.AddFolder("payload/.."); }),
                    R"(the entry "payload/../" climbs out of its folder with "..")"},
        RefusalCase{"Symlink", GoodThen([](auto& w) {
                        // The link points at a system folder; the check refuses a link for being a
                        // link, whatever its target.
                        w.AddSpecial("payload/link", SpecialEntry::Symlink, "/etc");
                    }),
                    R"(the entry "payload/link" is a symbolic link, which a package may not hold)"},
        RefusalCase{"HardLink", GoodThen([](auto& w) {
                        // A hard link to a file already in the package is refused as well, though
                        // its target is inside the payload.
                        w.AddSpecial("payload/hard", SpecialEntry::HardLink, "payload/good.txt");
                    }),
                    R"(the entry "payload/hard" is a hard link, which a package may not hold)"},
        RefusalCase{"CharacterDevice", GoodThen([](auto& w) {
                        w.AddSpecial("payload/null", SpecialEntry::CharacterDevice);
                    }),
                    R"(the entry "payload/null" is a device, which a package may not hold)"},
        RefusalCase{"BlockDevice", GoodThen([](auto& w) {
                        w.AddSpecial("payload/disk", SpecialEntry::BlockDevice);
                    }),
                    R"(the entry "payload/disk" is a device, which a package may not hold)"},
        RefusalCase{"Fifo",
                    GoodThen([](auto& w) { w.AddSpecial("payload/pipe", SpecialEntry::Fifo); }),
                    R"(the entry "payload/pipe" is a FIFO, which a package may not hold)"},
        RefusalCase{
            "OutsideThePayload", GoodThen([](auto& w) { w.AddFile("etc/extra", "x"); }),
            R"(the entry "etc/extra" is neither package.json, manifest.json, signature.p7s nor under payload/)"},
        RefusalCase{"SameFileTwice",
                    GoodThen([](auto& w) { w.AddFile("payload/good.txt", "again"); }),
                    R"(the entry "payload/good.txt" is named twice)"},
        RefusalCase{"FileWhereAFolderIs", GoodThen([](auto& w) { w.AddFile("payload/bin", "x"); }),
                    R"(the entry "payload/bin" is named twice)"},
        RefusalCase{
            "PathThroughAFile", GoodThen([](auto& w) { w.AddFile("payload/good.txt/x", "x"); }),
            R"(the entry "payload/good.txt/x" is inside payload/good.txt, which is a file)"},
        RefusalCase{"SecondManifest", GoodThen([](auto& w) { w.AddFile("package.json", "{}"); }),
                    R"(the package holds package.json twice)"},
        RefusalCase{"ManifestFolder",
                    [](ArchiveWriter& w, const std::string&) {
                        // The message shows this entry as "package.json/": folder entries are
                        // named with a trailing slash.
                        w.AddFolder("package.json");
                        w.AddFile("payload/good.txt", "good");
                        // An empty manifest text is signed here, since the archive holds no
                        // package.json file.
                        return std::string();
                    },
                    R"(the entry "package.json/" is a folder)"},
        RefusalCase{"NoManifest",
                    [](ArchiveWriter& w, const std::string&) {
                        // A payload with no manifest at all, which must be refused whatever the
                        // signature says.
                        w.AddFile("payload/good.txt", "good");
                        return std::string();
                    },
                    R"(it holds no package.json)"},
        RefusalCase{"ManifestNotJson", WithManifest("ProductCode = x")},
        RefusalCase{"ManifestNotAnObject", WithManifest("[1, 2]")},
        RefusalCase{"NoProductCode", WithManifest(R"({"Properties": {"INSTALLDIR": "/x"}})")},
        RefusalCase{
            "MalformedProductCode",
            WithManifest(R"({"ProductCode": "{6F1C2E4A}", "Properties": {"INSTALLDIR": "/x"}})")},
        RefusalCase{"MalformedUpgradeCode",
                    WithManifest(R"({"ProductCode": "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}",
                                     "UpgradeCode": "1", "Properties": {"INSTALLDIR": "/x"}})")},
        RefusalCase{"NoInstallDir", WithManifest(kManifestWithout)},
        RefusalCase{"PropertyNotAString",
                    WithManifest(R"({"ProductCode": "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}",
                                     "Properties": {"INSTALLDIR": "/x", "N": 1}})")},
        RefusalCase{"EmptyArchive",
                    [](ArchiveWriter&, const std::string&) { return std::string(); },
                    R"(it holds no package.json)"}),
    [](const auto& test) { return test.param.name; });

// Files that are no package at all.
struct FileCase {
    const char* name;
    // Gets the test root and a freshly built good package, and returns the path to hand to the
    // installer.
    std::function<fs::path(const fs::path& root, const fs::path& goodPackage)> make;
    // Expected exit code: INVALID when a file exists but is no package, OPEN_FAILED when nothing
    // can be opened.
    std::uint32_t code;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const FileCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageFileRefusal : public PackageTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PackageFileRefusal, RefusesBeforeWritingAnything) {
    // A package with a 2 MiB file, so the Truncated case has real bulk to cut through.
    const fs::path good = BuildPackage({{"a.txt", "a"}, {"big.bin", Pattern(2 * 1024 * 1024)}});
    const fs::path package = GetParam().make(Root(), good);

    EXPECT_EQ(Install(package), GetParam().code);

    // A file that is no package is named for what it is, never only as damaged.
    if (GetParam().code == platform::ERROR_INSTALL_PACKAGE_INVALID) {
        // rfind with a start of 0 is a starts-with test: an invalid file must be reported under
        // the damaged-package prefix.
        EXPECT_EQ(installer.LastErrorText().rfind("the package is damaged: ", 0), 0u)
            << installer.LastErrorText();
    }
    EXPECT_FALSE(fs::exists(Root() / "opt"));
    // No record is written, as well as no install folder.
    EXPECT_FALSE(fs::exists(RecordPath()));
    EXPECT_TRUE(recorder.Progress().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, PackageFileRefusal,
    ::testing::Values(FileCase{"NotAnArchive",
                               [](const fs::path& root, const fs::path&) {
                                   // Plain text in a file with the package extension.
                                   std::ofstream(root / "text.pkg")
                                       << "this is not an archive, only some text\n";
                                   return root / "text.pkg";
                               },
                               platform::ERROR_INSTALL_PACKAGE_INVALID},
                      FileCase{"Truncated",
                               [](const fs::path&, const fs::path& good) {
                                   // Cuts the good package to half its size in place, ending it
                                   // partway through its contents.
                                   fs::resize_file(good, fs::file_size(good) / 2);
                                   return good;
                               },
                               platform::ERROR_INSTALL_PACKAGE_INVALID},
                      FileCase{"Missing",
                               [](const fs::path& root, const fs::path&) {
                                   // A path where no file was ever created.
                                   return root / "missing.pkg";
                               },
                               platform::ERROR_INSTALL_PACKAGE_OPEN_FAILED},
                      FileCase{"Folder", [](const fs::path& root, const fs::path&) { return root; },
                               platform::ERROR_INSTALL_PACKAGE_OPEN_FAILED}),
    [](const auto& test) { return test.param.name; });

// Transforms and requested properties that cannot be applied.
struct ArgumentCase {
    const char* name;
    const char* transform;  // the transform file's text; nullptr for no file at all
    // Properties requested directly, as if from the command line, on top of the transform.
    packages::PropertyMap properties;
    std::uint32_t code;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const ArgumentCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageArgumentRefusal : public PackageTest,
                               public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(PackageArgumentRefusal, RefusesBeforeWritingAnything) {
    const fs::path package = BuildPackage({{"a.txt", "a"}});
    // The folder name holds a space, so the transform's path must be passed intact as one
    // argument.
    const fs::path transform = Root() / "tmp" / "a b" / "mst";
    fs::create_directories(transform.parent_path());
    // Without a text, no file is written, and the install is still given this path that does not
    // exist.
    if (GetParam().transform != nullptr) std::ofstream(transform) << GetParam().transform;

    // Argument errors have their own codes: a bad transform gives TRANSFORM_FAILURE and a bad
    // property name gives INVALID_COMMAND_LINE.
    EXPECT_EQ(Install(package, {transform.string()}, GetParam().properties), GetParam().code);

    EXPECT_FALSE(fs::exists(Root() / "opt"));
    EXPECT_FALSE(fs::exists(RecordPath()));
    EXPECT_TRUE(recorder.Progress().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, PackageArgumentRefusal,
    ::testing::Values(
        ArgumentCase{"MissingTransform", nullptr, {}, platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{
            "TransformNotJson", "INSTALLDIR=/x", {}, platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{"TransformNotAnObject", "[]", {}, platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{"TransformWithoutProperties",
                     R"({"INSTALLDIR": "/x"})",
                     {},
                     platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{"TransformPropertiesNotAnObject",
                     R"({"Properties": ["/x"]})",
                     {},
                     platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{"TransformValueNotAString",
                     R"({"Properties": {"KX_LAUNCH_QUARN": 0}})",
                     {},
                     platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{"TransformBadName",
                     R"({"Properties": {"A B": "x"}})",
                     {},
                     platform::ERROR_INSTALL_TRANSFORM_FAILURE},
        ArgumentCase{"PropertyNameNotAName",
                     R"({"Properties": {}})",
                     {{"A B", "x"}},
                     packages::ERROR_INVALID_COMMAND_LINE},
        ArgumentCase{"PropertyNameEmpty",
                     R"({"Properties": {}})",
                     {{"", "x"}},
                     packages::ERROR_INVALID_COMMAND_LINE},
        // A Windows build writes a request out as a command line, where this name would stand
        // for the transforms themselves.
        ArgumentCase{"PropertyNamedTransforms",
                     R"({"Properties": {}})",
                     {{"Transforms", "/x"}},
                     packages::ERROR_INVALID_COMMAND_LINE},
        ArgumentCase{"RelativeInstallDir",
                     R"({"Properties": {"INSTALLDIR": "opt/quarn"}})",
                     {},
                     platform::ERROR_INSTALL_PACKAGE_INVALID},
        ArgumentCase{"ProductCodeOverriddenBadly",
                     R"({"Properties": {}})",
                     {{"ProductCode", "x"}},
                     platform::ERROR_INSTALL_PACKAGE_INVALID}),
    [](const auto& test) { return test.param.name; });

// Property values that would send the payload, or a reader of the information lines, somewhere
// other than where the installer says; from the package or from its transform.
struct ValueCase {
    const char* name;
    // True to put the values in the transform, false to put them in the package's own properties.
    bool fromTransform;
    // Built from the test root, so cases can name paths inside the sandbox or create links there
    // first.
    std::function<pack::Properties(const fs::path& root)> properties;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const ValueCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageValueRefusal : public PackageTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    // The package's own INSTALLDIR, overridden by the case from where the case says.
    std::uint32_t InstallWithValues(const pack::Properties& values) {
        // Starts from the fixture product, whose INSTALLDIR the case's values can override.
        pack::ProductDescription product = Product();
        if (!GetParam().fromTransform) {
            for (const auto& [name, value] : values) product.properties[name] = value;
        }
        const fs::path package = BuildPackage({{"a.txt", "a"}}, product);
        // A transform is always written and passed, holding the values only when the case says so.
        // This keeps the two routes alike except for where the value comes from.
        const fs::path transform = Root() / "mst";
        // WriteTransform reports success by returning an empty string.
        EXPECT_EQ(
            pack::WriteTransform(GetParam().fromTransform ? values : pack::Properties{}, transform),
            "");
        return Install(package, {transform.string()});
    }
};

TEST_P(PackageValueRefusal, RefusesThePackageAsDamagedBeforeWritingAnything) {
    EXPECT_EQ(InstallWithValues(GetParam().properties(Root())),
              platform::ERROR_INSTALL_PACKAGE_INVALID);

    EXPECT_FALSE(fs::exists(Root() / "opt"));
    // The place that the climbing, NUL and link cases aim at.
    EXPECT_FALSE(fs::exists(Root() / "outside"));
    EXPECT_FALSE(fs::exists(RecordPath()));
    EXPECT_TRUE(recorder.Progress().empty());
    // No product that a reader could take for where the product went.
    EXPECT_TRUE(recorder.products.empty());
}

// Returns a property set with a single name and value.
pack::Properties Set(const char* name, std::string value) {
    return {{name, std::move(value)}};
}

const auto kNulFolder = [](const fs::path& root) {
    // std::string(1, '\0') puts a real NUL inside the value, where a literal would end it. The
    // part before the NUL is an ordinary folder and the part after climbs out, so a reader that
    // stops at the NUL sees a different path than one that reads the whole value.
    return Set("INSTALLDIR",
               (root / "opt/quarn-host").string() + std::string(1, '\0') + "/../../outside");
};

INSTANTIATE_TEST_SUITE_P(
    BadValues, PackageValueRefusal,
    ::testing::Values(
        ValueCase{"NulInInstallDir", false, kNulFolder},
        ValueCase{"NulInInstallDirFromTheTransform", true, kNulFolder},
        ValueCase{"LineBreakInSourceList", true,
                  [](const fs::path& root) {
                      // The line break would let the value write a second SOURCELIST line of its
                      // own.
                      return Set("SOURCELIST", (root / "opt\nSOURCELIST = /").string());
                  }},
        ValueCase{"TabInAName", false,
                  [](const fs::path&) { return Set("ProductName", "Quarn\tHost"); }},
        ValueCase{"DeleteInAValue", true,
                  [](const fs::path&) { return Set("KxInstallOverwrite", "0\x7f"); }},
        ValueCase{"InstallDirClimbs", false,
                  [](const fs::path& root) {
                      // Climbs back out of opt with "..", ending in the test root's outside
                      // folder.
                      return Set("INSTALLDIR", (root / "opt/../outside").string());
                  }},
        ValueCase{"InstallDirRelative", true,
                  [](const fs::path&) { return Set("INSTALLDIR", "opt/quarn"); }},
        // A product's removal takes its folder's files: a system folder is no product's own.
        ValueCase{"InstallDirIsTheRoot", true,
                  [](const fs::path&) { return Set("INSTALLDIR", "/"); }},
        ValueCase{"InstallDirIsUsr", false,
                  [](const fs::path&) { return Set("INSTALLDIR", "/usr/"); }},
        ValueCase{"InstallDirIsOptItself", true,
                  [](const fs::path&) { return Set("INSTALLDIR", "/opt/."); }},
        ValueCase{"InstallDirIsUsrLocalBin", true,
                  [](const fs::path&) { return Set("INSTALLDIR", "/usr/local/bin"); }},
        ValueCase{"InstallDirIsEtcUnderThePlatformRoot", true,
                  [](const fs::path& root) {
                      // An etc folder under the test root's machine folder.
                      return Set("INSTALLDIR", (root / "machine/etc").string());
                  }},
        ValueCase{"InstallDirLeadsToTheRoot", true,
                  [](const fs::path& root) {
                      // The value names a plain folder under the test root, but the link leads to
                      // the real root.
                      fs::create_directory_symlink("/", root / "to-root");
                      return Set("INSTALLDIR", (root / "to-root").string());
                  }},
        ValueCase{"SourceListRelative", false,
                  [](const fs::path&) { return Set("SOURCELIST", "quarn"); }},
        ValueCase{"SourceListClimbs", true,
                  [](const fs::path&) { return Set("SOURCELIST", "[INSTALLDIR]/../../outside"); }},
        ValueCase{"LongValue", false,
                  [](const fs::path&) { return Set("KxNotes", std::string(30000, 'x')); }},
        // Short as written, too long once its references are expanded.
        ValueCase{"LongOnceExpanded", true,
                  [](const fs::path&) {
                      // Written as 200 references of 12 characters each, 2400 characters in all.
                      // Each reference expands to the install folder's path, so a 30-character
                      // path would give 6000 characters, more than the 4096 the next test
                      // installs.
                      std::string value;
                      for (int i = 0; i < 200; ++i) value += "[INSTALLDIR]";
                      return Set("KxNotes", value);
                  }}),
    [](const auto& test) { return test.param.name; });

TEST_F(PackageTest, ValueAsLongAsAllowedInstalls) {
    pack::ProductDescription product = Product();
    // A 4096-character value, which must still install.
    product.properties["KxNotes"] = std::string(4096, 'x');

    EXPECT_EQ(Install(BuildPackage({{"a.txt", "a"}}, product)), platform::ERROR_SUCCESS);
}

}  // namespace
