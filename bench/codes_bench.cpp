// The refresh of the Codes tab (every code at one instant) against the bare
// HMAC-SHA-1 it rests on. The refresh should cost at most twice the HMACs.
#include "codes/entry.h"
#include "codes/otp.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ENTRY_COUNT = 1000;
constexpr std::int64_t INSTANT = 1111111109;

std::string base32_encode(const std::vector<unsigned char>& data) {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string text;
    unsigned bits = 0;
    unsigned bit_count = 0;
    for (const unsigned char byte : data) {
        bits = (bits << 8) | byte;
        bit_count += 8;
        while (bit_count >= 5) {
            bit_count -= 5;
            text += alphabet[(bits >> bit_count) & 31];
        }
    }
    if (bit_count > 0) text += alphabet[(bits << (5 - bit_count)) & 31];
    return text;
}

// 1000 classic entries with distinct 20-byte keys, the same on every run.
const std::vector<velmora::entry>& entries() {
    static const std::vector<velmora::entry> parsed = [] {
        std::mt19937 random(20240601);
        std::vector<velmora::entry> list;
        for (std::size_t i = 0; i < ENTRY_COUNT; ++i) {
            std::vector<unsigned char> key(20);
            for (unsigned char& byte : key) byte = static_cast<unsigned char>(random());
            list.push_back(velmora::parse_entry("otpauth://totp/Example:user" + std::to_string(i) +
                                                "?secret=" + base32_encode(key) + "&issuer=Example"));
        }
        return list;
    }();
    return parsed;
}

void refresh(benchmark::State& state) {
    const std::vector<velmora::entry>& list = entries();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::codes_at(list, INSTANT));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}

void bare_hmac_sha1(benchmark::State& state) {
    const std::vector<velmora::entry>& list = entries();
    const std::uint64_t step = INSTANT / 30;
    unsigned char counter[8];
    for (std::size_t i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(step >> (56 - 8 * i));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        for (const velmora::entry& e : list) {
            HMAC(EVP_sha1(), e.key.data(), static_cast<int>(e.key.size()), counter, sizeof counter,
                 digest, &length);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}

// One code on its own: what a terminal user would otherwise start a process for.
void one_code(benchmark::State& state) {
    const velmora::entry& e = entries().front();
    for (auto _ : state) benchmark::DoNotOptimize(velmora::code_at(e, INSTANT));
}

BENCHMARK(refresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(one_code)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_hmac_sha1)->Unit(benchmark::kMicrosecond);

// The console output as usual, plus a time per benchmark for the ratio: the
// best single run, or the median when only aggregates are reported.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> best;
    std::map<std::string, double> median;

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                auto [slot, fresh] = best.try_emplace(name, std::numeric_limits<double>::infinity());
                slot->second = std::min(slot->second, run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                median[name] = run.GetAdjustedRealTime();
            }
        }
    }

    // The time of `numerator` over that of `denominator`, or 0 when one is missing.
    double ratio(const std::string& numerator, const std::string& denominator) const {
        for (const auto* times : {&best, &median}) {
            if (times->count(numerator) && times->count(denominator)) {
                return times->at(numerator) / times->at(denominator);
            }
        }
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (const double ratio = reporter.ratio("refresh", "bare_hmac_sha1"); ratio > 0) {
        std::printf("refresh/bare HMAC ratio: %.2f (goal: at most 2)\n", ratio);
    }
    return 0;
}
