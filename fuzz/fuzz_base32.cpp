// Base32 keys as otpauth entries write them. Whatever decodes gives a non-empty
// key of five bits per symbol, whole bytes only, from text with as many symbols
// (and, if padded, as much padding) as the key's canonical encoding; canonical
// text made from any bytes, padded or not, in either case, decodes back to them.
#include "codes/base32.h"
#include "codes/entry.h"
#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// RFC 4648 Base32, upper case, padded with '=' to whole groups of eight.
std::string base32_encode(std::span<const unsigned char> data) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t bits = 0;
    unsigned count = 0;
    for (const unsigned char byte : data) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 5) {
            count -= 5;
            out += alphabet[(bits >> count) & 31];
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0) out += alphabet[(bits << (5 - count)) & 31];
    while (out.size() % 8 != 0) out += '=';
    return out;
}

std::string lower_unpadded(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool decodes(std::string_view text, secret& key) {
    try {
        key = base32_decode(text);
        return true;
    } catch (const entry_error&) {
        return false;
    }
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    secret key;
    if (decodes(text, key)) {
        const auto count = [](std::string_view in, auto is) {
            return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), is));
        };
        const auto is_padding = [](char c) { return c == '='; };
        const std::size_t symbols = count(text, [](char c) { return c != ' ' && c != '='; });
        const std::size_t padding = count(text, is_padding);
        require(!key.empty(), "a decoded key is never empty");
        require(key.size() == symbols * 5 / 8, "five bits per symbol, whole bytes only");

        const std::string canonical = base32_encode(std::span(bytes(key), key.size()));
        const std::size_t canonical_padding = count(canonical, is_padding);
        require(symbols == canonical.size() - canonical_padding,
                "as many symbols as the canonical encoding of the key");
        require(padding == 0 || padding == canonical_padding, "padding, when given, fills the last group");
        require(padding == 0 || text.find_last_not_of(" =") < text.find('='), "padding only at the end");
    }

    if (size > 0) {
        const secret expected(text.begin(), text.end());
        const std::string canonical = base32_encode(std::span(data, size));
        for (const std::string& form : {canonical, lower_unpadded(canonical)}) {
            secret again;
            require(decodes(form, again), "the encoding of any bytes decodes");
            require(again == expected, "the encoding of any bytes decodes back to them");
        }
    }
    return 0;
}
