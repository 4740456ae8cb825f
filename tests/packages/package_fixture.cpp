/*
 * Builds payload folders, describes folder trees so they can be compared, records what the
 * installer tells its observer, and provides a sandboxed fixture that builds signed packages and
 * installs them. A test writes PayloadFile lists with WritePayload or BuildPackage and runs
 * Install, which reports to the fixture's Recorder. It then compares Snapshot trees, reads the
 * recorder's calls, or reads the product record with ReadRecord. Recorder keeps every call in one
 * ordered list and counts the progress calls, so it can refuse one of them and stop an
 * installation partway.
 */
#include "packages/package_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <numeric>

#include <nlohmann/json.hpp>

// Each byte is (i*131 + 7 for each whole 4096-byte block before i + seed) mod 251, so the same
// offset in two blocks holds different bytes. Example: with seed 'a' (97), byte 0 is 97 and byte
// 4096 is (536576 + 7 + 97) mod 251 = 42.
std::string Pattern(std::size_t n, char seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] =
            static_cast<char>((i * 131 + i / 4096 * 7 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

void WritePayload(const fs::path& folder, const std::vector<PayloadFile>& files) {
    fs::create_directories(folder);
    for (const PayloadFile& file : files) {
        const fs::path path = folder / file.path;
        // A path ending in '/' only makes its folder and writes nothing.
        if (file.path.back() == '/') {
            fs::create_directories(path);
            continue;
        }
        // Parents are created first, so nested paths work in any order in the list.
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the mode is set below.
        std::ofstream(path, std::ios::binary) << file.content;
        fs::permissions(path, static_cast<fs::perms>(file.mode));
    }
}

// Both sides of a comparison should be taken in the same process, because std::hash values are
// only stable within one run.
Tree Snapshot(const fs::path& root) {
    Tree tree;
    if (!fs::exists(root)) return tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[name] = "dir";
            continue;
        }
        struct stat status {};
        // lstat reports the entry itself, and the mode is cut to its permission bits: 0644 prints
        // as "644".
        lstat(entry.path().c_str(), &status);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", status.st_mode & 07777);
        const std::string content = ReadFile(entry.path().string());
        // Content of up to 64 bytes appears verbatim, so a mismatch shows the differing text.
        // Longer content shows as "<size> bytes, hash <n>".
        tree[name] = std::string(mode) + " " +
                     (content.size() <= 64 ? content
                                           : std::to_string(content.size()) + " bytes, hash " +
                                                 std::to_string(std::hash<std::string>{}(content)));
    }
    return tree;
}

bool Recorder::PhaseBegins(std::int32_t total, bool backward, bool scripted) {
    return Progressed("phase " + std::to_string(total) + (backward ? " back" : "") +
                      (scripted ? " script" : ""));
}

bool Recorder::ActionStep(std::int32_t step) {
    return Progressed("step " + std::to_string(step));
}

bool Recorder::Advanced(std::int32_t ticks) {
    return Progressed("advance " + std::to_string(ticks));
}

bool Recorder::KeepGoing() {
    return Progressed("go on?");
}

void Recorder::ProgramEnded(const platform::EndedProgram& ended) {
    calls.push_back({Told::Ended, platform::EndedProgramLine(ended)});
}

void Recorder::Warning(const std::string& text) {
    calls.push_back({Told::Warning, text});
}

void Recorder::ProductResolved(const platform::InstalledProduct& product) {
    calls.push_back({Told::Product, product.productCode});
    products.push_back(product);
}

// Each progress call is counted from 1. Only the call whose count equals cancelAt returns false,
// after atCancel has run. With cancelAt 0 no call is ever refused, and calls after the refused one
// return true again.
bool Recorder::Progressed(std::string text) {
    calls.push_back({Told::Progress, std::move(text)});
    if (++m_progressSeen != cancelAt) return true;
    if (atCancel) atCancel();
    return false;
}

// cancelAt and atCancel are kept, so a test can set them once and Clear between installs.
void Recorder::Clear() {
    calls.clear();
    products.clear();
    m_progressSeen = 0;
}

std::vector<std::string> Recorder::Texts(Told kind) const {
    std::vector<std::string> texts;
    for (const Call& call : calls) {
        if (call.kind == kind) texts.push_back(call.text);
    }
    return texts;
}

std::uint64_t Recorder::ResetTotal() const {
    const std::vector<std::string> progress = Progress();
    unsigned long long total = 0;
    // The exact-string check rejects a first phase with " back" or " script": "phase 120 back"
    // parses 120, but it is not "phase 120".
    if (progress.empty() || std::sscanf(progress.front().c_str(), "phase %llu", &total) != 1 ||
        progress.front() != "phase " + std::to_string(total)) {
        ADD_FAILURE() << "the first progress call begins no forward phase";
    }
    return total;
}

// Lines other than "advance N" fail the literal "advance" in the format and add nothing.
std::uint64_t Recorder::ReportedTicks() const {
    std::uint64_t sum = 0;
    for (const std::string& text : Progress()) {
        unsigned long long ticks = 0;
        if (std::sscanf(text.c_str(), "advance %llu", &ticks) == 1) sum += ticks;
    }
    return sum;
}

PackageTest::PackageTest() {
    installer.SetPublisherJudge(MachinePublisherJudge());
}

fs::path PackageTest::RecordPath(const std::string& productCode) const {
    return fs::path(sandbox.Machine().string()) / "var/lib/quarn-setup/products" /
           (productCode + ".json");
}

pack::ProductDescription PackageTest::Product(const std::string& productCode) const {
    return {
        productCode, kUpgradeCode, "Quarn Host", "1.0.0", {{"INSTALLDIR", InstallDir().string()}}};
}

fs::path PackageTest::BuildPackage(const std::vector<PayloadFile>& files,
                                   const pack::ProductDescription& product,
                                   pack::Compression compression) {
    // The counter gives each build its own payload folder and package file, so a second package in
    // one test does not overwrite the first.
    const std::string name = "package" + std::to_string(++m_packages);
    const fs::path payload = Root() / "build" / name;
    WritePayload(payload, files);
    const fs::path package = Root() / "build" / (name + ".pkg");
    const std::string failed =
        pack::WritePackage(payload, product, package, compression, &publisher.Signer());
    // EXPECT rather than ASSERT, so the path is still returned and the install that follows
    // reports its own failure.
    EXPECT_EQ(failed, "");
    return package;
}

std::uint32_t PackageTest::Install(const fs::path& package, std::vector<std::string> transforms,
                                   packages::PropertyMap properties) {
    return installer.InstallProduct(
        {package.string(), std::move(transforms), std::move(properties)}, recorder);
}

std::vector<std::string> PackageTest::InstalledPaths(const std::vector<PayloadFile>& files) const {
    std::vector<std::string> paths;
    for (const PayloadFile& file : files) {
        if (file.path.back() != '/') paths.push_back((InstallDir() / file.path).string());
    }
    return paths;
}

RecordView ReadRecord(const fs::path& path) {
    RecordView view;
    // Parsing with exceptions off turns bad JSON into a discarded value. That value is no object,
    // so it ends up in the failure below.
    const nlohmann::json record = nlohmann::json::parse(ReadFile(path.string()), nullptr, false);
    if (!record.is_object()) {
        ADD_FAILURE() << path << " holds no JSON object";
        return view;
    }
    for (const auto& [name, value] : record.items()) {
        // Only string members go into fields. Files, Folders and any other non-string member are
        // read separately or ignored.
        if (value.is_string()) view.fields[name] = value.get<std::string>();
    }
    view.files = record.value("Files", std::vector<std::string>{});
    view.folders = record.value("Folders", std::vector<std::string>{});
    return view;
}
