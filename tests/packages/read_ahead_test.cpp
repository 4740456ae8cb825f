// Reading a real file ahead into the pool's buffers, on the reader's own thread.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "packages/package_fixture.h"
#include "packages/read_ahead.h"

namespace {

using packages::ReadAhead;
using packages::ReadBuffers;

constexpr std::size_t kBuffer = ReadBuffers::kBufferSize;

// A file descriptor closed when the test ends.
class OpenFile {
public:
    OpenFile(const fs::path& path, int flags) : m_fd(open(path.c_str(), flags | O_CLOEXEC)) {}
    ~OpenFile() {
        if (m_fd >= 0) close(m_fd);
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

struct FileCase {
    const char* name;
    std::size_t size;
};

void PrintTo(const FileCase& value, std::ostream* out) {
    *out << value.name;
}

class ReadAheadFile : public ::testing::TestWithParam<FileCase> {
protected:
    Sandbox sandbox;
};

// The buffers taken in turn hold the file in order, then the end, as often as it is asked for.
TEST_P(ReadAheadFile, HandsTheFileInOrderThenItsEnd) {
    const fs::path path = fs::path(sandbox.Root().string()) / "file";
    const std::string content = Pattern(GetParam().size);
    std::ofstream(path, std::ios::binary) << content;
    OpenFile file(path, O_RDONLY);
    ASSERT_GE(file.Get(), 0);
    ReadBuffers buffers(8);
    ReadAhead ahead(file.Get(), buffers);

    std::string read;
    for (ReadAhead::Chunk chunk = ahead.Next(); chunk.size > 0; chunk = ahead.Next()) {
        ASSERT_NE(chunk.buffer, nullptr);
        ASSERT_LE(static_cast<std::size_t>(chunk.size), kBuffer);
        read.append(ReadBuffers::Bytes(chunk.buffer), static_cast<std::size_t>(chunk.size));
        buffers.Release(chunk.buffer);
    }

    EXPECT_EQ(read, content);
    EXPECT_EQ(ahead.Next().size, 0);
    EXPECT_EQ(ahead.Next().buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadAheadFile,
    ::testing::Values(FileCase{"Empty", 0}, FileCase{"ShorterThanABuffer", 1000},
                      FileCase{"ExactlyOneBuffer", kBuffer},
                      // More buffers than are read ahead, so the reader waits for them.
                      FileCase{"ManyBuffersAndABit", 9 * kBuffer + 17}),
    [](const auto& test) { return test.param.name; });

TEST(ReadAhead, SaysWhenTheFileCannotBeRead) {
    const Sandbox sandbox;
    const fs::path path = fs::path(sandbox.Root().string()) / "file";
    std::ofstream(path, std::ios::binary) << "bytes";
    OpenFile file(path, O_WRONLY);
    ASSERT_GE(file.Get(), 0);
    ReadBuffers buffers(2);
    ReadAhead ahead(file.Get(), buffers);

    EXPECT_EQ(ahead.Next().size, -1);
    EXPECT_EQ(ahead.Next().size, -1);
}

// However far behind the taker is, the reader holds no more than its share of the pool, which the
// installation's count of buffers relies on: one buffer beyond it is always there to take.
TEST(ReadAhead, HoldsNoMoreThanItsShareWhileTheTakerLags) {
    const Sandbox sandbox;
    const fs::path path = fs::path(sandbox.Root().string()) / "file";
    const std::string content = Pattern(10 * kBuffer + 5);
    std::ofstream(path, std::ios::binary) << content;
    OpenFile file(path, O_RDONLY);
    ASSERT_GE(file.Get(), 0);
    ReadBuffers buffers(ReadAhead::kMostHeld + 1);
    ReadAhead ahead(file.Get(), buffers);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::future<ReadBuffers::Buffer*> spare =
        std::async(std::launch::async, [&buffers] { return buffers.Take(); });
    const bool taken = spare.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(taken) << "the reader holds the whole pool";
    std::string read;
    if (!taken) {
        // Lets the waiting Take go on, so the test can end.
        const ReadAhead::Chunk chunk = ahead.Next();
        read.append(ReadBuffers::Bytes(chunk.buffer), static_cast<std::size_t>(chunk.size));
        buffers.Release(chunk.buffer);
    }
    ReadBuffers::Buffer* const held = spare.get();
    for (ReadAhead::Chunk chunk = ahead.Next(); chunk.size > 0; chunk = ahead.Next()) {
        read.append(ReadBuffers::Bytes(chunk.buffer), static_cast<std::size_t>(chunk.size));
        buffers.Release(chunk.buffer);
    }
    buffers.Release(held);

    EXPECT_EQ(read, content);
}

// Stopped before the end, it lets go of what it read and nobody took: the pool's every buffer can
// be taken again.
TEST(ReadAhead, LetsGoOfTheBuffersNotTakenWhenStopped) {
    const Sandbox sandbox;
    const fs::path path = fs::path(sandbox.Root().string()) / "file";
    std::ofstream(path, std::ios::binary) << Pattern(12 * kBuffer);
    OpenFile file(path, O_RDONLY);
    ASSERT_GE(file.Get(), 0);
    ReadBuffers buffers(6);
    {
        ReadAhead ahead(file.Get(), buffers);
        const ReadAhead::Chunk first = ahead.Next();
        ASSERT_EQ(first.size, static_cast<ssize_t>(kBuffer));
        buffers.Release(first.buffer);
    }

    std::vector<ReadBuffers::Buffer*> taken;
    for (int i = 0; i < 6; ++i) taken.push_back(buffers.Take());
    for (ReadBuffers::Buffer* buffer : taken) buffers.Release(buffer);
}

}  // namespace
