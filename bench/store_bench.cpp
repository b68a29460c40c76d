// Cost of the store's operations on a 1000-entry store. The key derivation
// dominates; sealing and unsealing should cost little more than one derivation.
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace {

std::string thousand_entries() {
    std::string payload;
    // Builds 1000 lines, one per index i from 0 to 999, each naming Service{i} and user{i} and
    // ending in a newline.
    for (int i = 0; i < 1000; ++i) {
        payload += "otpauth://totp/Service" + std::to_string(i) +
                   ":user" + std::to_string(i) + "@example.com?secret=JBDUJ6KNLOQU7WGFHDTLU1RE&issuer=Service\n";
    }
    return payload;
}

void BM_derive_key(benchmark::State& state) {
    // A fixed salt makes every iteration the same derivation.
    const std::array<unsigned char, velmora::SALT_SIZE> salt{};
    // DoNotOptimize keeps the derived key alive so the call is not dropped from the timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(velmora::derive_key("correct horse", salt));
}
BENCHMARK(BM_derive_key)->Unit(benchmark::kMillisecond);

void BM_seal_store_1000(benchmark::State& state) {
    const std::string payload = thousand_entries();
    for (auto _ : state) benchmark::DoNotOptimize(velmora::seal_store(payload, "correct horse"));
}
BENCHMARK(BM_seal_store_1000)->Unit(benchmark::kMillisecond);

void BM_unseal_store_1000(benchmark::State& state) {
    // The store is sealed once, before the loop, so only the unsealing is timed.
    const std::string file = velmora::seal_store(thousand_entries(), "correct horse");
    for (auto _ : state) benchmark::DoNotOptimize(velmora::unseal_store(file, "correct horse"));
}
BENCHMARK(BM_unseal_store_1000)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
