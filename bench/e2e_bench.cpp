// What a whole guest run costs against the same work done by hand with standard tools, both from
// the same nginx on loopback. Prints, measured in this one run, for each package:
//   ratio e2e_<size>_vs_curl_tar   median time of curl getInfo + curl configuration + curl -o
//                                  package + curl -o transform + tar -xf (-xzf for a compressed
//                                  package) into a fresh folder, divided by the median time of
//                                  the QuarnSetup guest run from its start to its end (1 means as
//                                  fast, more is faster)
//   ratio e2e_peak_rss_<largest>_vs_<smallest>  peak resident memory of our runs with the largest
//                                  uncompressed package against the smallest (1 means flat)
// Usage: e2e_bench [--rounds N] [--sizes MIB,MIB...] [--gzip MIB] [--wrap COMMAND]
//   defaults: 5 rounds, uncompressed packages of 1 and 1024 MiB, one gzip package of 1024 MiB
//   (--gzip 0 leaves it out). The two sides alternate, each going first in every other round.
//   --wrap starts each of our runs under a command, for a profile: --wrap "strace -c -f -o F"
//   (its figures then say nothing about speed).
// Needs root (port 443 of a loopback address) and nginx. Works on /dev/shm when that is a tmpfs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "install/upgrade_codes.h"
#include "nginx_portal.h"
#include "pack/package_writer.h"
#include "support/test_pki.h"
#include "support/test_publisher.h"

using namespace install;

extern char** environ;

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLargestFile = 128 * kMiB;
constexpr std::uint64_t kSmallFile = 4096;
constexpr int kSmallFiles = 15;
constexpr long kTmpfsMagic = 0x01021994;

struct Options {
    int rounds = 5;
    std::vector<std::uint64_t> sizesMiB{1, 1024};
    std::uint64_t gzipMiB = 1024;
    std::vector<std::string> wrapper{};  // our runs start under this command, e.g. perf record
};

std::vector<std::uint64_t> SizesFrom(const std::string& list) {
    std::vector<std::uint64_t> sizes;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) sizes.push_back(std::stoull(item));
    return sizes;
}

std::vector<std::string> WordsOf(const std::string& command) {
    std::vector<std::string> words;
    std::istringstream items(command);
    for (std::string word; items >> word;) words.push_back(word);
    return words;
}

std::optional<Options> ParseOptions(int argc, char* argv[]) try {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--rounds") {
            options.rounds = std::stoi(value);
        } else if (option == "--sizes") {
            options.sizesMiB = SizesFrom(value);
        } else if (option == "--gzip") {
            options.gzipMiB = std::stoull(value);
        } else if (option == "--wrap") {
            options.wrapper = WordsOf(value);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.rounds < 1) return std::nullopt;
    for (const std::uint64_t size : options.sizesMiB) {
        if (size < 1) return std::nullopt;
    }
    return options;
} catch (const std::exception&) {
    return std::nullopt;  // a number that is none
}

// One package the runs install, and how the tools unpack it.
struct Case {
    std::string label;  // e.g. "1gib", "1gib_gzip"
    std::uint64_t payloadBytes;
    pack::Compression compression;
};

std::string SizeLabel(std::uint64_t mib) {
    return mib % 1024 == 0 ? std::to_string(mib / 1024) + "gib" : std::to_string(mib) + "mib";
}

std::vector<Case> CasesOf(const Options& options) {
    std::vector<Case> cases;
    for (const std::uint64_t size : options.sizesMiB) {
        cases.push_back({SizeLabel(size), size * kMiB, pack::Compression::None});
    }
    if (options.gzipMiB > 0) {
        cases.push_back({SizeLabel(options.gzipMiB) + "_gzip", options.gzipMiB * kMiB,
                         pack::Compression::Gzip});
    }
    return cases;
}

// A file of the payload, relative to the install folder.
struct PayloadFile {
    std::string path;
    std::uint64_t size;
    std::uint32_t mode;
};

// The guest's program and some small files, then parts of at most 128 MiB up to the size.
std::vector<PayloadFile> PayloadOf(std::uint64_t bytes) {
    std::vector<PayloadFile> files = {{"qgstw32.exe", kSmallFile, 0755}};
    for (int i = 0; i < kSmallFiles; ++i)
        files.push_back({"share/note" + std::to_string(i) + ".txt", kSmallFile, 0644});
    std::uint64_t left = bytes - std::min(bytes, kSmallFile * (kSmallFiles + 1));
    for (int part = 0; left > 0; ++part) {
        const std::uint64_t size = std::min(left, kLargestFile);
        files.push_back({"lib/part" + std::to_string(part) + ".bin", size, 0644});
        left -= size;
    }
    return files;
}

// Bytes that a deflate stream shrinks to about half, as it does programs: random literals mixed
// with short copies from a little earlier. Files start at offsets of their own into them.
const std::vector<char>& Pattern() {
    static const std::vector<char> pattern = [] {
        std::vector<char> bytes(4 * kMiB);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        for (std::size_t at = 0; at < bytes.size();) {
            const std::uint64_t draw = next();
            const std::size_t length = std::min<std::size_t>(4 + draw % 29, bytes.size() - at);
            const std::size_t distance = 1 + (draw >> 8) % 4096;
            const bool copy = (draw >> 40) % 2 == 0 && at >= distance;
            for (std::size_t i = 0; i < length; ++i, ++at) {
                bytes[at] = copy ? bytes[at - distance] : static_cast<char>(next() >> 56);
            }
        }
        return bytes;
    }();
    return pattern;
}

pack::ArchiveWriter::Source PatternSource(std::uint64_t size, std::size_t seed) {
    return [offset = (seed * 65537) % (Pattern().size() / 2), left = size](
               char* buffer, std::size_t capacity) mutable {
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>({capacity, left, Pattern().size() - offset}));
        std::memcpy(buffer, Pattern().data() + offset, count);
        left -= count;
        offset = (offset + count) % (Pattern().size() / 2);
        return count;
    };
}

// Signed as a publisher signs, so our side verifies every block while the tools verify nothing.
void BuildPackage(const std::string& package, const std::vector<PayloadFile>& payload,
                  const fs::path& installFolder, pack::Compression compression,
                  const pack::Signer& signer) {
    const pack::ProductDescription product{"{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}",
                                           GuestUpgradeCodes[0],
                                           "Quarn Guest",
                                           "2.0.0",
                                           {{"INSTALLDIR", installFolder.string()},
                                            {"SOURCELIST", "[INSTALLDIR]"},
                                            {"KxInstallOverwrite", "0"}}};
    const std::string packageJson = pack::ManifestText(product);
    pack::ArchiveWriter writer;
    bool ok = writer.Open(package, compression) && writer.AddFile("package.json", packageJson) &&
              writer.AddFolder("payload");
    for (std::size_t i = 0; ok && i < payload.size(); ++i) {
        ok = writer.AddFile("payload/" + payload[i].path, payload[i].size, payload[i].mode,
                            PatternSource(payload[i].size, i));
    }
    ok = ok && writer.AddSignedManifest(packageJson, signer);
    if (!(ok && writer.Close()))
        throw std::runtime_error("cannot build the package: " + writer.Error());
}

// How a child process went.
struct Ended {
    bool ok = false;  // exited with status 0
    double seconds = 0;
    long peakKiB = 0;
};

// Name=value entries to set and names to remove, over this process's environment.
struct Environment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> removed;

    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            const bool replaced = std::any_of(set.begin(), set.end(),
                                              [&](const auto& pair) { return pair.first == name; });
            if (!replaced && std::find(removed.begin(), removed.end(), name) == removed.end())
                entries.push_back(text);
        }
        for (const auto& [name, value] : set) entries.push_back(name + "=" + value);
        return entries;
    }
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs program (looked up in PATH when it has no slash) in folder, its output into a file there.
Ended Run(const std::string& program, std::vector<std::string> arguments, const fs::path& folder,
          const Environment& environment = {}) {
    std::vector<std::string> entries = environment.Entries();
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(entries);
    const int output =
        open((folder / "output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const bool waited = child > 0 && wait4(child, &status, 0, &usage) == child;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(output);
    close(input);
    return {waited && WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds, usage.ru_maxrss};
}

std::string TextOf(const fs::path& path) {
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool HoldsPayload(const fs::path& folder, const std::vector<PayloadFile>& payload) {
    boost::system::error_code error;
    return std::all_of(payload.begin(), payload.end(), [&](const PayloadFile& file) {
        return fs::file_size(folder / file.path, error) == file.size && !error;
    });
}

// The folders of one benchmark: on a tmpfs where the machine has one, so no disk decides the
// figures. Removed at the end.
class BenchFolder {
public:
    BenchFolder() {
        struct statfs shm {};
        const bool tmpfs =
            statfs("/dev/shm", &shm) == 0 && static_cast<long>(shm.f_type) == kTmpfsMagic;
        const fs::path base = tmpfs ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "quarn-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder in " + base.string());
        m_root = pattern;
        // nginx's workers drop root and must still reach the files they serve.
        chmod(m_root.c_str(), 0755);
        std::printf("working in %s (%s)\n", m_root.c_str(), tmpfs ? "tmpfs" : "not a tmpfs");
    }
    ~BenchFolder() {
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
};

// A side's folders go once its round is over, untimed, with their dirty pages written, so no
// round pays for another's clean-up.
void Remove(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) fs::remove_all(folder);
    sync();
}

// The setup's guest run, in a machine root and temporary folder of its own.
class OurSide {
public:
    OurSide(const BenchFolder& bench, const NginxPortal& portal, const TestPki& pki,
            std::vector<std::string> wrapper)
        : m_wrapper(std::move(wrapper)),
          m_folder(bench.Root() / "ours"),
          m_installFolder(bench.Root() / "installed/opt/quarn/guest"),
          m_program(bench.Root() / "bin" / ("guest," + portal.Address() + ".exe")),
          m_rootCertificate(pki.RootFile()) {
        fs::create_directories(m_program.parent_path());
        // Boost's copy fails across file systems, as from the build tree to a tmpfs.
        std::filesystem::copy_file(QUARN_SETUP_PATH, m_program.string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    const fs::path& InstallFolder() const { return m_installFolder; }

    Ended RunOnce(const std::vector<PayloadFile>& payload) const {
        fs::create_directories(m_folder / "tmp");
        const Environment environment{{{"TMPDIR", (m_folder / "tmp").string()},
                                       {"QUARN_PLATFORM_ROOT", (m_folder / "machine").string()},
                                       {"HOME", (m_folder / "home").string()},
                                       {"SSL_CERT_FILE", m_rootCertificate.string()}},
                                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}};
        std::vector<std::string> command = m_wrapper;
        command.push_back(m_program.string());
        command.push_back("--accept-license");
        std::vector<std::string> arguments = command;
        // Unwrapped, the program sees its own name as it would when started by hand.
        if (m_wrapper.empty()) arguments.front() = m_program.filename().string();
        Ended ended = Run(command.front(), arguments, m_folder, environment);
        ended.ok =
            ended.ok && HoldsPayload(m_installFolder, payload) && fs::is_empty(m_folder / "tmp");
        if (!ended.ok) Complain();
        Remove({m_folder, m_installFolder});
        return ended;
    }

private:
    void Complain() const {
        std::fprintf(stderr, "our run failed; it said:\n%s\nand logged:\n%s\n",
                     TextOf(m_folder / "output.txt").c_str(),
                     TextOf(m_folder / "QuarnSetup.log").c_str());
    }

    std::vector<std::string> m_wrapper;
    fs::path m_folder;
    fs::path m_installFolder;
    fs::path m_program;
    fs::path m_rootCertificate;
};

// The same work by hand: curl for each of the four requests, then tar.
class ToolSide {
public:
    ToolSide(const BenchFolder& bench, const NginxPortal& portal, const TestPki& pki)
        : m_folder(bench.Root() / "tools"),
          m_portal(portal),
          m_rootCertificate(pki.RootFile().string()) {}

    Ended RunOnce(const std::string& package, bool gzip,
                  const std::vector<PayloadFile>& payload) const {
        fs::create_directories(m_folder);
        const auto start = Clock::now();
        bool ok = Curl("/portal/v2/getInfo", "getInfo") &&
                  Curl("/portal/v3/guest/get-configuration", "configuration") &&
                  Curl("/files/" + package, "msi") && Curl("/files/guest.mst", "mst");
        ok = ok && fs::create_directory(m_folder / "unpacked") &&
             Run("tar", {"tar", gzip ? "-xzf" : "-xf", "msi", "-C", "unpacked"}, m_folder).ok;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ok = ok && HoldsPayload(m_folder / "unpacked/payload", payload);
        if (!ok) std::fprintf(stderr, "the tools' run failed\n");
        Remove({m_folder});
        return {ok, seconds, 0};
    }

private:
    bool Curl(const std::string& path, const std::string& file) const {
        return Run("curl",
                   {"curl", "-s", "--fail", "--cacert", m_rootCertificate, "-o", file,
                    m_portal.Url(path)},
                   m_folder)
            .ok;
    }

    fs::path m_folder;
    const NginxPortal& m_portal;
    std::string m_rootCertificate;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f s", *low, *high);
    return text;
}

struct CaseResult {
    std::vector<double> ours;
    std::vector<double> tools;
    long peakKiB = 0;
    bool ok = true;
};

CaseResult Measure(const Case& measured, int rounds, const OurSide& ours, const ToolSide& tools,
                   const std::string& package, const std::vector<PayloadFile>& payload) {
    const bool gzip = measured.compression == pack::Compression::Gzip;
    CaseResult result;
    const auto runOurs = [&](bool timed) {
        const Ended ended = ours.RunOnce(payload);
        result.ok = result.ok && ended.ok;
        result.peakKiB = std::max(result.peakKiB, ended.peakKiB);
        if (timed) result.ours.push_back(ended.seconds);
        return ended.seconds;
    };
    const auto runTools = [&](bool timed) {
        const Ended ended = tools.RunOnce(package, gzip, payload);
        result.ok = result.ok && ended.ok;
        if (timed) result.tools.push_back(ended.seconds);
        return ended.seconds;
    };
    // Untimed: both sides' programs and the package in the page cache before the first round.
    runOurs(false);
    runTools(false);
    for (int round = 0; round < rounds && result.ok; ++round) {
        const bool oursFirst = round % 2 == 0;
        const double first = oursFirst ? runOurs(true) : runTools(true);
        const double second = oursFirst ? runTools(true) : runOurs(true);
        std::printf("%s round %d (%s first): ours %.3f s, tools %.3f s\n", measured.label.c_str(),
                    round + 1, oursFirst ? "ours" : "tools", oursFirst ? first : second,
                    oursFirst ? second : first);
        std::fflush(stdout);
    }
    return result;
}

void Report(const Case& measured, const CaseResult& result) {
    const double ours = Median(result.ours);
    const double tools = Median(result.tools);
    std::printf("%s: ours median %.3f s (%s), curl+tar median %.3f s (%s), our peak RSS %ld KiB\n",
                measured.label.c_str(), ours, Spread(result.ours).c_str(), tools,
                Spread(result.tools).c_str(), result.peakKiB);
    std::printf("ratio e2e_%s_vs_curl_tar %.3f\n", measured.label.c_str(), tools / ours);
    std::fflush(stdout);
}

int Bench(const Options& options) {
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(proxy);
    const BenchFolder bench;
    TestPki pki(bench.Root() / "pki");
    const TestPublisher publisher(pki);
    const NginxPortal portal(pki, bench.Root() / "portal");
    const OurSide ours(bench, portal, pki, options.wrapper);
    const ToolSide tools(bench, portal, pki);
    const std::string transform = pack::WriteTransform({{"KxInstallOverwrite", "0"}},
                                                       (portal.Files() / "guest.mst").string());
    if (!transform.empty()) throw std::runtime_error("cannot write the transform: " + transform);

    std::vector<std::pair<Case, long>> peaks;
    bool ok = true;
    for (const Case& measured : CasesOf(options)) {
        const std::string package = measured.label + ".msi";
        const auto payload = PayloadOf(measured.payloadBytes);
        BuildPackage((portal.Files() / package).string(), payload, ours.InstallFolder(),
                     measured.compression, publisher.Signer());
        portal.OfferGuest(package, "guest.mst");
        std::printf("package %s: %zu files, %.1f MiB payload, %.1f MiB served\n",
                    measured.label.c_str(), payload.size(),
                    static_cast<double>(measured.payloadBytes) / kMiB,
                    static_cast<double>(fs::file_size(portal.Files() / package)) / kMiB);
        const CaseResult result = Measure(measured, options.rounds, ours, tools, package, payload);
        fs::remove(portal.Files() / package);
        if (!result.ok) {
            ok = false;
            break;
        }
        Report(measured, result);
        if (measured.compression == pack::Compression::None)
            peaks.emplace_back(measured, result.peakKiB);
    }
    const auto bySize = [](const auto& a, const auto& b) {
        return a.first.payloadBytes < b.first.payloadBytes;
    };
    std::sort(peaks.begin(), peaks.end(), bySize);
    if (ok && peaks.size() >= 2) {
        const auto& [small, smallKiB] = peaks.front();
        const auto& [large, largeKiB] = peaks.back();
        std::printf("our peak RSS: %s %ld KiB, %s %ld KiB\n", small.label.c_str(), smallKiB,
                    large.label.c_str(), largeKiB);
        std::printf("ratio e2e_peak_rss_%s_vs_%s %.3f\n", large.label.c_str(), small.label.c_str(),
                    static_cast<double>(largeKiB) / static_cast<double>(smallKiB));
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: e2e_bench [--rounds N] [--sizes MIB,MIB...] [--gzip MIB] [--wrap COMMAND]\n");
        return 2;
    }
    try {
        return Bench(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "e2e_bench: %s\n", error.what());
        return 1;
    }
}
