// How long the setup takes from the start of its process until its wizard is on the screen,
// against a bare QWizard of the same Qt. Prints:
//   ratio wizard_start_vs_bare_qwizard   median time to shown of ours / of the bare wizard
//                                        (1 means as fast)
// Each side is a program of its own (wizard_start_ours links what QuarnSetup links), started
// in turn, 15 times each, on Qt's offscreen platform; a child says "shown" once its window is
// exposed and ends there.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from the fork to the child's "shown", or a negative value when it never said so.
double TimeToShown(const char* program) {
    int output[2];
    if (pipe(output) != 0) return -1;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string said;
    char buffer[64];
    for (ssize_t count = 0; said.find("shown") == std::string::npos &&
                            (count = read(output[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(count));
    }
    const auto end = Clock::now();
    close(output[0]);
    waitpid(child, nullptr, 0);
    if (said.find("shown") == std::string::npos) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* ours = WIZARD_START_OURS;
    const char* bare = WIZARD_START_BARE;
    TimeToShown(ours);  // warms the page cache for both
    TimeToShown(bare);
    std::vector<double> oursMs, bareMs;
    for (int round = 0; round < 15; ++round) {
        const bool oursFirst = round % 2 == 0;
        const double first = TimeToShown(oursFirst ? ours : bare);
        const double second = TimeToShown(oursFirst ? bare : ours);
        if (first < 0 || second < 0) {
            std::fprintf(stderr, "a wizard did not show\n");
            return 1;
        }
        (oursFirst ? oursMs : bareMs).push_back(first);
        (oursFirst ? bareMs : oursMs).push_back(second);
    }
    std::printf("time to shown, median of 15: ours %.1f ms, bare QWizard %.1f ms\n", Median(oursMs),
                Median(bareMs));
    std::printf("ratio wizard_start_vs_bare_qwizard %.3f\n", Median(oursMs) / Median(bareMs));
    return 0;
}
