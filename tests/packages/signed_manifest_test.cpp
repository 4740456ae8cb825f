// The signed manifest's format: what the installer reads as a manifest and what it refuses, and
// what pack writes, checked with tools of the machine's own.
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "packages/block_digests.h"
#include "packages/package_fixture.h"
#include "packages/signed_manifest.h"

namespace {

using Json = nlohmann::ordered_json;
using packages::HexDigest;
using packages::Sha256Of;

// The block size the hand-written manifests declare and split file contents at. The BlockSize
// cases halve it and use it times 512, and expect both to be refused.
constexpr std::uint64_t kBlock = 64 * 1024;

// Gives a digest in the text form the manifest lists, by HexDigest over Sha256Of's result. The
// UppercaseDigest case relies on this form being accepted and its uppercased copy being refused.
std::string Hex(std::string_view bytes) {
    return HexDigest(*Sha256Of(bytes));
}

// A manifest as a publisher writes it: a folder, a file of one block and a byte, an empty file.
Json GoodManifest() {
    // 65537 bytes split at kBlock into a 65536-byte block and a 1-byte tail, so bin/run lists two
    // digests.
    const std::string twoBlocks = Pattern(kBlock + 1);
    // ordered_json keeps keys in the order written, so dumps start with Format and then BlockSize.
    // The raw cases below splice text on that order.
    return Json{{"Format", 2},
                {"BlockSize", kBlock},
                {"PackageJson", Hex("{}")},
                {"Payload",
                 {{{"Path", "bin"}, {"Type", "folder"}, {"Mode", "0755"}},
                  {{"Path", "bin/run"},
                   {"Type", "file"},
                   {"Mode", "0755"},
                   {"Size", kBlock + 1},
                   {"SHA256", {Hex(twoBlocks.substr(0, kBlock)), Hex(twoBlocks.substr(kBlock))}}},
                  {{"Path", "empty"},
                   {"Type", "file"},
                   {"Mode", "0644"},
                   {"Size", 0},
                   {"SHA256", {Hex("")}}}}}};
}

// Payload entry 1 is bin/run, the only entry with more than one block. It is returned by reference
// so that cases edit the manifest in place.
Json& RunEntry(Json& manifest) {
    return manifest["Payload"][1];
}

struct ManifestCase {
    // Mutates a fresh GoodManifest; an empty change leaves it as written.
    const char* name;
    std::function<void(Json&)> change;
    // Whether ParseSignedManifest is expected to return a value for the changed text.
    bool readable;
};

// Lets gtest print a case by its name instead of the bytes of the std::function.
void PrintTo(const ManifestCase& value, std::ostream* out) {
    *out << value.name;
}

class ManifestText : public ::testing::TestWithParam<ManifestCase> {};

// One test per case; the case names are the parameter names, so each must be unique and a valid
// identifier.
TEST_P(ManifestText, IsReadOnlyWhenExactlyOfItsFormat) {
    Json manifest = GoodManifest();
    GetParam().change(manifest);

    // dump(1) indents by one space, so the parser is fed multi-line text with whitespace between
    // tokens.
    EXPECT_EQ(packages::ParseSignedManifest(manifest.dump(1)).has_value(), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestText,
    ::testing::Values(
        ManifestCase{"AsWritten", [](Json&) {}, true},
        // Nothing signed in the first format was released: it is no manifest any more.
        ManifestCase{"FormatOne", [](Json& m) { m["Format"] = 1; }, false},
        ManifestCase{"FormatOneAsItWas",
                     [](Json& m) {
                         // Replaces the whole manifest with the first format's shape: no
                         // BlockSize, and SHA256 as a single string instead of an array.
                         m = Json{{"Format", 1},
                                  {"PackageJson", Hex("{}")},
                                  {"Payload",
                                   {{{"Path", "empty"},
                                     {"Type", "file"},
                                     {"Mode", "0644"},
                                     {"Size", 0},
                                     {"SHA256", Hex("")}}}}};
                     },
                     false},
        ManifestCase{"FormatThree", [](Json& m) { m["Format"] = 3; }, false},
        ManifestCase{"NoBlockSize", [](Json& m) { m.erase("BlockSize"); }, false},
        ManifestCase{"BlockSizeAsText", [](Json& m) { m["BlockSize"] = "65536"; }, false},
        ManifestCase{"BlockSizeNotAPowerOfTwo", [](Json& m) { m["BlockSize"] = 3 * 32 * 1024; },
                     false},
        ManifestCase{"BlockSizeBelowTheSmallest", [](Json& m) { m["BlockSize"] = 32 * 1024; },
                     false},
        ManifestCase{"BlockSizeAboveTheLargest", [](Json& m) { m["BlockSize"] = 32 * 1024 * 1024; },
                     false},
        ManifestCase{"LargestBlockSize",
                     [](Json& m) {
                         // The case expects the manifest to be readable. With the largest block,
                         // the 65537 bytes form a single block, so the two digests are replaced by
                         // one digest of the whole content.
                         m["BlockSize"] = packages::kMaxBlockSize;
                         RunEntry(m)["SHA256"] = {Hex(Pattern(kBlock + 1))};
                     },
                     true},
        ManifestCase{"DigestAsOneText",
                     [](Json& m) { RunEntry(m)["SHA256"] = Hex(Pattern(kBlock + 1)); }, false},
        ManifestCase{"OneDigestTooFew", [](Json& m) { RunEntry(m)["SHA256"].erase(1); }, false},
        ManifestCase{"OneDigestTooMany", [](Json& m) { RunEntry(m)["SHA256"].push_back(Hex("")); },
                     false},
        // The size decides how many digests there are; one of them cannot be dropped with it.
        ManifestCase{"SizeOfOneBlockWithTwoDigests", [](Json& m) { RunEntry(m)["Size"] = kBlock; },
                     false},
        ManifestCase{"SizeOfOneBlockWithOneDigest",
                     [](Json& m) {
                         // Size 65536 is exactly one block, so one digest must be listed. Erasing
                         // index 1 drops the tail digest and leaves the first block's.
                         RunEntry(m)["Size"] = kBlock;
                         RunEntry(m)["SHA256"].erase(1);
                     },
                     true},
        ManifestCase{"EmptyFileWithoutDigest",
                     [](Json& m) { m["Payload"][2]["SHA256"] = Json::array(); }, false},
        ManifestCase{"UppercaseDigest",
                     [](Json& m) {
                         // Copies the first digest out as a std::string, uppercases it, and writes
                         // it back. The unsigned char cast keeps std::toupper's argument in range
                         // for bytes above 127.
                         std::string digest = RunEntry(m)["SHA256"][0];
                         for (char& c : digest)
                             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                         RunEntry(m)["SHA256"][0] = digest;
                     },
                     false},
        ManifestCase{"DigestNotText", [](Json& m) { RunEntry(m)["SHA256"][1] = 7; }, false},
        ManifestCase{"FolderWithDigests",
                     [](Json& m) { m["Payload"][0]["SHA256"] = Json::array(); }, false},
        ManifestCase{"UnknownMember", [](Json& m) { m["Signer"] = "me"; }, false},
        ManifestCase{"PathListedTwice", [](Json& m) { m["Payload"][2]["Path"] = "bin/run"; },
                     false}),
    [](const auto& test) { return test.param.name; });

struct RawCase {
    const char* name;
    // Exact text handed to the parser, written by hand rather than by a JSON writer.
    std::string text;
};

void PrintTo(const RawCase& value, std::ostream* out) {
    *out << value.name;
}

class RawManifestText : public ::testing::TestWithParam<RawCase> {};

// Texts no JSON writer makes, which the manifest's reader must refuse all the same.
TEST_P(RawManifestText, IsRefused) {
    // The parser's result converts to bool, so EXPECT_FALSE checks that it holds no manifest.
    EXPECT_FALSE(packages::ParseSignedManifest(GetParam().text));
}

std::string Good() {
    // A compact dump with no spaces after colons or commas, which the raw cases' string searches
    // depend on.
    return GoodManifest().dump();
}

// FormatNamedTwice drops Good's opening brace and prepends a second Format. BlockSizeNamedTwice
// drops the closing brace and appends a second BlockSize of 131072. FormatAsAFraction keeps
// everything from BlockSize on, behind a Format of 2.0.
INSTANTIATE_TEST_SUITE_P(
    Manifests, RawManifestText,
    ::testing::Values(RawCase{"FormatNamedTwice", "{\"Format\": 2, " + Good().substr(1)},
                      RawCase{"BlockSizeNamedTwiceTheSecondOtherwise",
                              Good().substr(0, Good().size() - 1) + ", \"BlockSize\": 131072}"},
                      RawCase{"TextAfterTheDocument", Good() + " {}"},
                      RawCase{"CutShort", Good().substr(0, Good().size() - 2)},
                      RawCase{"Empty", ""}, RawCase{"AnArray", "[" + Good() + "]"},
                      RawCase{"FormatAsAFraction",
                              "{\"Format\": 2.0, " + Good().substr(Good().find("\"BlockSize\""))},
                      RawCase{"NegativeSize",
                              [] {
                                  // Because the dump is compact, the first "Size":0 found is the
                                  // empty file's. The BlockSize key does not match, since no quote
                                  // comes right before its Size.
                                  std::string text = Good();
                                  text.replace(text.find("\"Size\":0"), 9, "\"Size\":-0");
                                  return text;
                              }()}),
    [](const auto& test) { return test.param.name; });

TEST(SignedManifest, ReadsBackWhatItWrites) {
    // Parsing yields the block size, each entry's size, and its digests as a list of blocks.
    const auto manifest = packages::ParseSignedManifest(GoodManifest().dump(1));
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->payload.size(), 3u);
    EXPECT_EQ(manifest->blockSize, kBlock);
    EXPECT_EQ(manifest->payload[1].size, kBlock + 1);
    // 65537 bytes at a 65536-byte block gives ceil(65537 / 65536) = 2 blocks.
    EXPECT_EQ(manifest->payload[1].blocks.size(), 2u);
    // The folder entry lists no SHA256, so it has no blocks.
    EXPECT_TRUE(manifest->payload[0].blocks.empty());

    // Compares the writer's output with itself after a parse, not with the JSON dump, so a change
    // in formatting from nlohmann does not matter.
    const auto again = packages::ParseSignedManifest(packages::SignedManifestText(*manifest));
    ASSERT_TRUE(again);
    EXPECT_EQ(packages::SignedManifestText(*again), packages::SignedManifestText(*manifest));
}

// The digests at the block boundary, against digests of the whole pieces taken in one call.
TEST(BlockDigests, OnePerBlockTheLastShort) {
    const std::string block = Pattern(kBlock);
    const std::string blockAndAByte = Pattern(kBlock + 1);
    using Digests = std::vector<packages::Sha256Digest>;

    // Empty input still gives one digest, that of no bytes. This matches the refusal of an empty
    // file listed without digests.
    EXPECT_EQ(packages::BlockDigestsOf("", kBlock)->blocks, Digests{*Sha256Of("")});
    EXPECT_EQ(packages::BlockDigestsOf(block, kBlock)->blocks, Digests{*Sha256Of(block)});
    EXPECT_EQ(packages::BlockDigestsOf(blockAndAByte, kBlock)->blocks,
              (Digests{*Sha256Of(blockAndAByte.substr(0, kBlock)),
                       *Sha256Of(blockAndAByte.substr(kBlock))}));
    // Two identical blocks give two identical digests; neither is merged or dropped.
    EXPECT_EQ(packages::BlockDigestsOf(block + block, kBlock)->blocks,
              (Digests{*Sha256Of(block), *Sha256Of(block)}));
}

// Added in pieces that fall anywhere, the digests are those of the bytes in one call.
TEST(BlockDigests, DoNotDependOnHowTheBytesAreHanded) {
    const std::string bytes = Pattern(3 * kBlock + 100);
    packages::BlockHasher hasher(kBlock);
    // Step sizes run 1, 8, 57, 400, 2801, 19608, 37254, 60773. The pieces end at offsets 1, 9, 66,
    // 466, 3267, 22875, 60129, 120902, so one piece spans the first block boundary at 65536
    // partway through.
    for (std::size_t at = 0, step = 1; at < bytes.size();
         at += step, step = step * 7 % 100003 + 1) {
        // std::min shortens the last piece to the bytes left.
        hasher.Add(bytes.data() + at, std::min(step, bytes.size() - at));
    }

    EXPECT_EQ(hasher.Finish(), packages::BlockDigestsOf(bytes, kBlock));
    // A second Finish, with nothing added since the first, gives the single digest of no bytes.
    EXPECT_EQ(hasher.Finish()->blocks, std::vector<packages::Sha256Digest>{*Sha256Of("")});
}

// What a shell command prints; fails the test when it fails.
std::string Output(const std::string& command) {
    // EXPECT rather than ASSERT, because ASSERT's early return cannot be used in a function that
    // returns a string.
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return {};
    std::string output;
    char chunk[4096];
    // Reads until fread returns 0, at end of output or on a read error.
    for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, got);
    // pclose returns the command's wait status, so a nonzero exit from the pipeline fails the
    // test.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

// What sha256sum prints for the bytes a shell command writes.
std::string Sha256sum(const std::string& command) {
    // sha256sum prints 64 hex digits followed by the input's name, so only the first 64 characters
    // are kept.
    return Output(command + " | sha256sum").substr(0, 64);
}

std::string Quoted(const fs::path& path) {
    // Single quotes keep a path with spaces as one shell word.
    return "'" + path.string() + "'";
}

using PackedManifest = PackageTest;

// The manifest pack writes lists, for each file, the SHA-256 of each block of the default size as
// sha256sum prints it: a file of one block has its plain SHA-256, an empty one that of no bytes.
// Read here with tar and a JSON reader of its own, not with the installer's.
TEST_F(PackedManifest, ListsEachBlocksSha256AsSha256sumPrintsIt) {
    constexpr std::size_t kPackedBlock = packages::kDefaultBlockSize;
    // The 'b' fill gives the second file a pattern of its own, and bin/run is built with mode
    // 0755.
    const fs::path package = BuildPackage({{"one-block.bin", Pattern(kPackedBlock)},
                                           {"block-and-a-byte.bin", Pattern(kPackedBlock + 1, 'b')},
                                           {"empty", ""},
                                           {"bin/run", "#!/bin/sh\n", 0755}});
    // The test expects the payload tree beside the package, named by its stem. The assertion
    // checks this before any file in it is hashed.
    const fs::path payload = package.parent_path() / package.stem();
    ASSERT_TRUE(fs::is_regular_file(payload / "one-block.bin"));

    // tar -xOf writes manifest.json to standard output, to be parsed without the installer's
    // reader.
    const Json manifest = Json::parse(Output("tar -xOf " + Quoted(package) + " manifest.json"));

    std::map<std::string, Json> files;
    for (const Json& entry : manifest["Payload"]) {
        // Only file entries are kept. The bin folder lists no SHA256, and indexing a missing path
        // later yields null rather than an array.
        if (entry["Type"] == "file") files[entry["Path"]] = entry["SHA256"];
    }
    const fs::path blockAndAByte = payload / "block-and-a-byte.bin";
    EXPECT_EQ(manifest["Format"], 2);
    EXPECT_EQ(manifest["BlockSize"], kPackedBlock);
    EXPECT_EQ(files["one-block.bin"],
              Json::array({Sha256sum("cat " + Quoted(payload / "one-block.bin"))}));
    // head takes the first block and tail the one byte after it, matching the two digests a file
    // of one block and a byte must list.
    EXPECT_EQ(files["block-and-a-byte.bin"],
              Json::array({Sha256sum("head -c " + std::to_string(kPackedBlock) + " " +
                                     Quoted(blockAndAByte)),
                           Sha256sum("tail -c 1 " + Quoted(blockAndAByte))}));
    // The empty file's expectation is written out as a literal rather than piped through
    // sha256sum.
    EXPECT_EQ(files["empty"],
              Json::array({"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
    EXPECT_EQ(files["bin/run"], Json::array({Sha256sum("cat " + Quoted(payload / "bin/run"))}));
}

}  // namespace
