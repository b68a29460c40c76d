// Reading the QR codes in a screenshot: read_qr_codes against what a user would
// otherwise run, `zbarimg -q --raw` on the same file, in turns within one run.
// Both must find the same codes, or the times mean nothing. Ours includes
// reading the file; zbarimg's includes starting its process.
//
// Usage: qr_bench IMAGE [ROUNDS]
#include "qr/qr.h"

#include <fcntl.h>
#include <spawn.h>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qr_bench IMAGE [ROUNDS]\n");
        return 64;
    }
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
