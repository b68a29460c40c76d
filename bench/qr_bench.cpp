// Reading the QR codes in a screenshot: read_qr_codes against what a user would
// otherwise run, `zbarimg -q --raw` on the same file, in turns within one run.
// Both must find the same codes, or the times mean nothing. Ours includes
// reading the file; zbarimg's includes starting its process.
//
// With --costly, pictures the scan must give up on (made by scripts/bench):
// for each, how long read_qr_codes took to give up, in wall time and in the
// scanning process's processor time, beside the budget it had.
//
// Usage: qr_bench IMAGE [ROUNDS]
//        qr_bench --costly PNG...
#include "qr/child_scan.h"
#include "qr/qr.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> ours(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> texts;
    for (const velmora::secret& code : velmora::read_qr_codes(bytes)) texts.emplace_back(velmora::view(code));
    return texts;
}

// zbarimg's output lines; exits if it can't be run or fails.
std::vector<std::string> zbarimg(const char* path) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("zbarimg"), const_cast<char*>("-q"), const_cast<char*>("--raw"),
                    const_cast<char*>(path), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "zbarimg", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "qr_bench: zbarimg failed\n");
        std::exit(1);
    }
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

template <class F>
double milliseconds(F&& run) {
    const auto start = clock_type::now();
    run();
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Processor seconds of the child processes waited for so far.
double children_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The width times the height in a PNG file's header.
long png_pixels(const std::string& bytes) {
    if (bytes.size() < 24) return 0;
    const auto at = [&bytes](std::size_t i) {
        return static_cast<long>(static_cast<unsigned char>(bytes[i])) << 24 |
               static_cast<long>(static_cast<unsigned char>(bytes[i + 1])) << 16 |
               static_cast<long>(static_cast<unsigned char>(bytes[i + 2])) << 8 |
               static_cast<long>(static_cast<unsigned char>(bytes[i + 3]));
    };
    return at(16) * at(20);
}

int costly(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        std::ifstream in(paths[i], std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const double processor_before = children_seconds();
        std::string outcome;
        const double wall = milliseconds([&] {
            try {
                outcome = "read " + std::to_string(velmora::read_qr_codes(bytes).size()) + " codes";
            } catch (const velmora::qr_error&) {
                outcome = "given up";
            }
        });
        std::printf("%s: %s after %.2f s, %.2f s of processor time in the scan, budget %u s\n", paths[i],
                    outcome.c_str(), wall / 1000, children_seconds() - processor_before,
                    velmora::scan_seconds(png_pixels(bytes)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qr_bench IMAGE [ROUNDS] | qr_bench --costly PNG...\n");
        return 64;
    }
    if (std::string(argv[1]) == "--costly") return costly(argc - 2, argv + 2);
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

    std::vector<std::string> found = ours(path);
    std::vector<std::string> reference = zbarimg(path);
    std::sort(found.begin(), found.end());
    std::sort(reference.begin(), reference.end());
    if (found.empty() || found != reference) {
        std::fprintf(stderr, "qr_bench: read_qr_codes found %zu codes, zbarimg %zu, not the same\n", found.size(),
                     reference.size());
        return 1;
    }

    std::vector<double> our_times;
    std::vector<double> zbar_times;
    for (int i = 0; i < rounds; ++i) {
        our_times.push_back(milliseconds([&] { ours(path); }));
        zbar_times.push_back(milliseconds([&] { zbarimg(path); }));
    }
    const double our_median = median(our_times);
    const double zbar_median = median(zbar_times);
    std::printf("read_qr_codes:    %.1f ms (median of %d, %zu codes)\n", our_median, rounds, found.size());
    std::printf("zbarimg -q --raw: %.1f ms (median of %d, the same codes)\n", zbar_median, rounds);
    std::printf("velmora / zbarimg ratio: %.3f (goal: below 1)\n", our_median / zbar_median);
    return 0;
}
