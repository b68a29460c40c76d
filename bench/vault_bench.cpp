// Saving one change to an open 1000-entry store, beside a bare seal of the same
// payload under an already derived key: a save derives no key, so it should
// cost little more than the seal (it also reads the file back under the lock,
// compares it and writes the new one atomically).
#include "store/store.h"
#include "vault/open_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string thousand_entries() {
    std::string payload;
    for (int i = 0; i < 1000; ++i) {
        payload += "otpauth://totp/Service" + std::to_string(i) + ":user" + std::to_string(i) +
                   "@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DP&issuer=Service\n";
    }
    return payload;
}

// The store lies in $VELMORA_BENCH_DIR, else the temporary folder: the disk
// the user's store would lie on is what a save's flushes cost.
std::filesystem::path store_path() {
    const char* folder = std::getenv("VELMORA_BENCH_DIR");
    return std::filesystem::path(folder ? folder : std::filesystem::temp_directory_path().c_str()) /
           "velmora-bench.codes.txt.encrypted";
}

void BM_bare_seal_1000(benchmark::State& state) {
    const std::string payload = thousand_entries();
    const velmora::store_key key = velmora::new_store_key("correct horse");
    for (auto _ : state) benchmark::DoNotOptimize(velmora::seal_with_key(payload, key));
}
BENCHMARK(BM_bare_seal_1000)->Unit(benchmark::kMicrosecond);

void BM_save_one_change_1000(benchmark::State& state) {
    const std::filesystem::path path = store_path();
    std::ofstream(path, std::ios::binary) << velmora::seal_store(thousand_entries(), "correct horse");
    velmora::open_store store = velmora::open_store::unlock(path, "correct horse");
    for (auto _ : state) {
        // Renaming back and forth keeps the payload the same size.
        store.rename(0, state.iterations() % 2 ? "Service0" : "Service0b", "user0@example.com");
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_save_one_change_1000)->Unit(benchmark::kMicrosecond);

// A time-based account line with a key of its own for each `i`.
std::string account_line(int i) {
    constexpr char BASE32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string key = "JBSWY3DP";
    for (int shift = 0; shift < 32; shift += 5) key += BASE32[(i >> shift) & 31];
    key += "A";  // 16 symbols: 10 bytes
    return "otpauth://totp/Service:user" + std::to_string(i) + "?secret=" + key + "&issuer=Service\n";
}

// Adding n/4 new accounts to a store of n lines: with the duplicate check
// hashed, the 40,000-line run takes about four times the 10,000-line one (a
// check of every account against every line took sixteen times, and seconds).
void BM_add_quarter(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    std::string payload;
    for (int i = 0; i < lines; ++i) payload += account_line(i);
    std::vector<velmora::entry> accounts;
    for (int i = lines; i < lines + lines / 4; ++i) accounts.push_back(velmora::parse_entry(account_line(i)));
    const std::filesystem::path path = store_path();
    const velmora::store_key key = velmora::new_store_key("correct horse");
    const std::string sealed = velmora::seal_with_key(payload, key);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << sealed;
        velmora::open_store store = velmora::open_store::unlock(path, "correct horse");
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.add(accounts));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_add_quarter)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
