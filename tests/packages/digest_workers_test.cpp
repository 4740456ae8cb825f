// The digest workers on real buffers and threads, handed a file's bytes the way the archive
// library hands them: pieces of any length that fall anywhere against the blocks, gaps that are
// holes, and bytes that lie outside the buffers.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "packages/block_digests.h"
#include "packages/digest_workers.h"
#include "packages/package_fixture.h"
#include "packages/signed_manifest.h"

namespace {

using packages::BlockDigests;
using packages::DigestWorkers;
using packages::ReadBuffers;

constexpr std::uint64_t kBlock = packages::kMinBlockSize;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// Bytes of the file at offset, in one of the buffers (as a package read into them) or in memory
// of their own (as a decompressor's output).
struct Piece {
    std::uint64_t offset;
    std::uint64_t size;
    bool inBuffers = true;
};

struct FeedCase {
    const char* name;
    std::uint64_t size;
    std::vector<Piece> pieces;  // what lies between them is a hole
    std::uint64_t changeAt;     // a byte that, signed otherwise, must be found
};

void PrintTo(const FeedCase& value, std::ostream* out) {
    *out << value.name;
}

// The file's bytes as written: the pattern where pieces are, zeros in the holes.
std::string Written(const FeedCase& file) {
    const std::string pattern = Pattern(static_cast<std::size_t>(file.size));
    std::string bytes(pattern.size(), '\0');
    for (const Piece& piece : file.pieces) {
        std::memcpy(bytes.data() + piece.offset, pattern.data() + piece.offset, piece.size);
    }
    return bytes;
}

// Hands the pieces as the archive library would: each one read into a buffer that the reader
// lets go of as soon as it has handed it on.
void Feed(DigestWorkers& workers, ReadBuffers& buffers, const std::string& bytes,
          const std::vector<Piece>& pieces) {
    // Not at a buffer's start, so that no piece lines up with anything by chance.
    constexpr std::size_t kSlack = 100;
    for (const Piece& piece : pieces) {
        const char* source = bytes.data() + piece.offset;
        if (!piece.inBuffers) {
            const std::string own(source, piece.size);
            workers.Add(own.data(), own.size(), piece.offset);
            continue;
        }
        ASSERT_LE(piece.size + kSlack, ReadBuffers::kBufferSize) << "a piece must fit a buffer";
        ReadBuffers::Buffer* buffer = buffers.Take();
        char* const at = ReadBuffers::Bytes(buffer) + kSlack;
        std::memcpy(at, source, piece.size);
        workers.Add(at, piece.size, piece.offset);
        buffers.Release(buffer);
    }
}

class DigestFeed : public ::testing::TestWithParam<std::tuple<std::size_t, FeedCase>> {
protected:
    std::size_t Threads() const { return std::get<0>(GetParam()); }
    const FeedCase& File() const { return std::get<1>(GetParam()); }

    std::optional<std::string> Check(const BlockDigests& expected) {
        ReadBuffers buffers(16);
        DigestWorkers workers(buffers, Threads());
        const std::string bytes = Written(File());
        workers.Begin("file", File().size, expected);
        Feed(workers, buffers, bytes, File().pieces);
        workers.End();
        return workers.Finish();
    }
};

TEST_P(DigestFeed, PassesTheBytesThatWereSigned) {
    const std::optional<BlockDigests> signedDigests =
        packages::BlockDigestsOf(Written(File()), kBlock);
    ASSERT_TRUE(signedDigests);
    ASSERT_EQ(signedDigests->blocks.size(), packages::BlockCount(File().size, kBlock));

    EXPECT_EQ(Check(*signedDigests), std::nullopt);
}

TEST_P(DigestFeed, NamesTheFileWhenOneByteDiffers) {
    std::string signedBytes = Written(File());
    // An empty file's one digest is that of no bytes, not of one.
    if (signedBytes.empty()) {
        signedBytes = "x";
    } else {
        signedBytes[File().changeAt] ^= 0x40;
    }
    const std::optional<BlockDigests> signedDigests = packages::BlockDigestsOf(signedBytes, kBlock);
    ASSERT_TRUE(signedDigests);

    EXPECT_EQ(Check(*signedDigests), "file");
}

const FeedCase kFeedCases[] = {
    {"Empty", 0, {}, 0},
    {"ExactlyOneBlock", kBlock, {{0, kBlock}}, kBlock - 1},
    {"OneByteMoreThanABlock", kBlock + 1, {{0, kBlock + 1}}, kBlock},
    {"ChangeInTheLastShortBlock", 3 * kBlock + 17, {{0, 3 * kBlock + 17}}, 3 * kBlock + 9},
    // Small pieces that straddle block ends, and one piece across three blocks.
    {"PiecesAcrossBlockEnds",
     5 * kBlock,
     {{0, kBlock - 3}, {kBlock - 3, 6}, {kBlock + 3, 3 * kBlock}, {4 * kBlock + 3, kBlock - 3}},
     2 * kBlock},
    {"HoleAcrossBlocks", 4 * kBlock + 5, {{0, 1000}, {3 * kBlock + 20, kBlock - 15}}, 2 * kBlock},
    {"HoleAtTheStart", 2 * kBlock, {{kBlock + kBlock / 2, kBlock / 2}}, 0},
    {"HoleAtTheEnd", 3 * kBlock, {{0, kBlock + 1}}, 3 * kBlock - 1},
    {"OnlyAHole", 2 * kBlock + 1, {}, kBlock},
    // More than a buffer's worth of bytes from outside the buffers, so the copies fill more than
    // one.
    {"BytesOutsideTheBuffers",
     2 * kMiB,
     {{0, 700 * kKiB, false}, {700 * kKiB, 700 * kKiB, false}, {1400 * kKiB, 648 * kKiB, false}},
     1400 * kKiB},
    {"BytesInAndOutsideTheBuffers",
     20 * kBlock,
     {{0, 3 * kBlock},
      {3 * kBlock, 100, false},
      {3 * kBlock + 100, 3 * kBlock},
      {6 * kBlock + 100, 3 * kBlock},
      {9 * kBlock + 100, 2 * kBlock},
      {11 * kBlock + 100, 2 * kBlock},
      {13 * kBlock + 100, 7 * kBlock - 100, false}},
     3 * kBlock + 50},
};

INSTANTIATE_TEST_SUITE_P(Files, DigestFeed,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{3}),
                                            ::testing::ValuesIn(kFeedCases)),
                         [](const auto& test) {
                             return std::string(std::get<1>(test.param).name) +
                                    (std::get<0>(test.param) == 0 ? "_Inline" : "_OnThreads");
                         });

// Of several files that differ, the one named is the first begun, whichever thread found which.
TEST(DigestWorkers, NameTheFirstFileThatDiffers) {
    ReadBuffers buffers(16);
    DigestWorkers workers(buffers, 4);
    const std::string bytes = Pattern(6 * kBlock);
    const BlockDigests good = *packages::BlockDigestsOf(bytes, kBlock);
    BlockDigests bad = good;
    bad.blocks.back()[0] ^= 1;
    const std::vector<std::pair<std::string, const BlockDigests*>> files = {
        {"a", &good}, {"b", &good}, {"c", &bad}, {"d", &good}, {"e", &bad}};
    for (const auto& [name, expected] : files) {
        workers.Begin(name, bytes.size(), *expected);
        Feed(workers, buffers, bytes,
             {{0, 3 * kBlock}, {3 * kBlock, kBlock}, {4 * kBlock, 2 * kBlock}});
        workers.End();
    }

    EXPECT_EQ(workers.Finish(), "c");
}

struct OutsideCase {
    const char* name;
    std::uint64_t size;
    std::vector<Piece> pieces;
};

void PrintTo(const OutsideCase& value, std::ostream* out) {
    *out << value.name;
}

class BytesOutsideTheFile : public ::testing::TestWithParam<OutsideCase> {};

// However the bytes are otherwise, a file that is not laid out as its size says is not the file
// that was signed.
TEST_P(BytesOutsideTheFile, MakeItDiffer) {
    const std::string bytes = Pattern(static_cast<std::size_t>(4 * kBlock));
    const BlockDigests expected =
        *packages::BlockDigestsOf(std::string_view(bytes).substr(0, GetParam().size), kBlock);
    ReadBuffers buffers(16);
    DigestWorkers workers(buffers, 2);

    workers.Begin("file", GetParam().size, expected);
    Feed(workers, buffers, bytes, GetParam().pieces);
    workers.End();

    EXPECT_EQ(workers.Finish(), "file");
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, BytesOutsideTheFile,
    ::testing::Values(OutsideCase{"PastTheSize", 2 * kBlock, {{0, 2 * kBlock}, {2 * kBlock, 1}}},
                      OutsideCase{
                          "OverlappingTheLast", 2 * kBlock, {{0, kBlock + 10}, {kBlock, kBlock}}},
                      OutsideCase{"BeforeTheLast", 2 * kBlock, {{kBlock, kBlock}, {0, kBlock}}}),
    [](const auto& test) { return test.param.name; });

// Digests that are not one per block (the file's size was signed otherwise) never match.
TEST(DigestWorkers, DigestsOfAnotherBlockCountNeverMatch) {
    const std::string bytes = Pattern(static_cast<std::size_t>(2 * kBlock));
    BlockDigests expected = *packages::BlockDigestsOf(bytes, kBlock);
    expected.blocks.push_back(expected.blocks.back());
    ReadBuffers buffers(16);
    DigestWorkers workers(buffers, 2);

    workers.Begin("file", bytes.size(), expected);
    Feed(workers, buffers, bytes, {{0, bytes.size()}});
    workers.End();

    EXPECT_EQ(workers.Finish(), "file");
}

// A stream that stops halfway leaves blocks queued and held: they are let go of all the same, and
// the buffers can be taken again.
TEST(DigestWorkers, LetGoOfEveryBufferWhenStoppedHalfway) {
    ReadBuffers buffers(4);
    const std::string bytes = Pattern(static_cast<std::size_t>(8 * kBlock));
    const BlockDigests expected = *packages::BlockDigestsOf(bytes, kBlock);
    {
        DigestWorkers workers(buffers, 1);
        workers.Begin("file", bytes.size(), expected);
        Feed(workers, buffers, bytes, {{0, 3 * kBlock + 7}, {3 * kBlock + 7, 2 * kBlock}});
    }

    std::vector<ReadBuffers::Buffer*> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(buffers.Take());
    for (ReadBuffers::Buffer* buffer : taken) buffers.Release(buffer);
}

}  // namespace
