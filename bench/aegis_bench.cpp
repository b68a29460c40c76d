// Opening an encrypted Aegis vault (scrypt n = 32768, r = 8, p = 1; 100 entries)
// with read_accounts, against the same work done by Python's cryptography
// (aegis_open.py, which times only its own open, after one untimed open, so
// neither side counts a process start). The two run in turns within one run,
// and both count processor time (user and system), not wall time: the machine
// is shared, and waiting for a core says nothing about either side.
//
// Usage: aegis_bench AEGIS_OPEN_PY [ROUNDS] [PYTHON]
#include "formats/aegis_export.h"
#include "formats/formats.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* PASSWORD = "correct horse battery staple";
constexpr std::size_t ACCOUNTS = 100;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Seconds and entry count that aegis_open.py reports; exits if it fails.
std::pair<double, std::size_t> python_open(const std::string& python, const std::string& script,
                                           const std::string& vault) {
    const std::string command = python + " '" + script + "' '" + vault + "' '" + PASSWORD + "'";
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    std::size_t entries = 0;
    const bool read = pipe != nullptr && std::fscanf(pipe, "%lf %zu", &seconds, &entries) == 2;
    if (pipe == nullptr || pclose(pipe) != 0 || !read) {
        std::fprintf(stderr, "aegis_bench: %s failed\n", command.c_str());
        std::exit(1);
    }
    return {seconds, entries};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: aegis_bench AEGIS_OPEN_PY [ROUNDS] [PYTHON]\n");
        return 64;
    }
    const std::string script = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const std::string python = argc > 3 ? argv[3] : "python3";

    std::vector<velmora::entry> accounts;
    for (std::size_t i = 0; i < ACCOUNTS; ++i) {
        accounts.push_back(velmora::parse_entry("otpauth://totp/Service%20" + std::to_string(i) + ":user" +
                                                std::to_string(i) + "%40example.com?secret=JBSWY3DPEHPK3PXP"));
    }
    const std::string vault = velmora::aegis_vault(accounts, PASSWORD).vault;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("velmora-aegis-bench-" + std::to_string(getpid()) + ".json");
    std::ofstream(file, std::ios::binary) << vault;

    const velmora::password_source password = [] { return std::optional(velmora::make_secret(PASSWORD)); };
    auto ours = [&] {
        const double start = processor_seconds();
        const velmora::found_accounts found = velmora::read_accounts(vault, password);
        const double seconds = processor_seconds() - start;
        if (found.accounts.size() != ACCOUNTS) {
            std::fprintf(stderr, "aegis_bench: read_accounts found %zu accounts\n", found.accounts.size());
            std::exit(1);
        }
        return seconds;
    };

    ours();  // the same untimed first open the Python side makes
    std::vector<double> our_times;
    std::vector<double> python_times;
    for (int i = 0; i < rounds; ++i) {
        our_times.push_back(ours());
        const auto [seconds, entries] = python_open(python, script, file.string());
        if (entries != ACCOUNTS) {
            std::fprintf(stderr, "aegis_bench: Python found %zu entries\n", entries);
            return 1;
        }
        python_times.push_back(seconds);
    }
    std::filesystem::remove(file);

    const double our_median = median(our_times) * 1e3;
    const double python_median = median(python_times) * 1e3;
    std::printf("read_aegis:          %.1f ms (median of %d, %zu entries)\n", our_median, rounds, ACCOUNTS);
    std::printf("Python cryptography: %.1f ms (median of %d, the same vault)\n", python_median, rounds);
    std::printf("velmora / Python ratio: %.3f (goal: at most 1.2)\n", our_median / python_median);
    return 0;
}
