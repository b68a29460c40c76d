/*
 * Encodes and strictly decodes padded base64url. The encoder turns each three bytes into four
 * alphabet characters and pads a short last group with '='. The decoder reports stray characters,
 * a bad length or nonzero leftover bits as store_error.
 */
#include "store/base64url.h"

#include "store/store.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value, or to INVALID when it isn't in the alphabet.
constexpr std::uint8_t INVALID = 0xFF;
// The table is built at compile time: each of the 64 characters maps to its position, and every
// other byte, '=' included, maps to INVALID.
constexpr std::array<std::uint8_t, 256> DECODE = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(INVALID);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

[[noreturn]] void malformed() { throw store_error("malformed base64url text"); }

}  // namespace

std::string base64url_encode(std::span<const unsigned char> data) {
    std::string out;
    // One group of four characters is reserved for each started group of three bytes: 5 bytes
    // reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += ALPHABET[(group >> 6) & 63];
        out += ALPHABET[group & 63];
    }
    const std::size_t rest = data.size() - i;
    // A leftover byte or two goes to the top of a 24-bit group. A single byte 0xFF gives indexes
    // 63 and 48, so the text is "_w==".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += rest == 2 ? ALPHABET[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<unsigned char> base64url_decode(std::string_view text) {
    if (text.size() % 4 != 0) malformed();
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;

    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t symbols = text.size() - padding;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const std::uint8_t value = DECODE[static_cast<unsigned char>(text[i])];
        if (value == INVALID) malformed();  // includes a stray '=' before the end
        buffer = (buffer << 6) | value;
        bits += 6;
        // Each whole byte is taken from the top of the buffer, and only the bits below it are
        // kept. For "_w==", 63 and 48 make 12 bits, byte 0xFF goes out, and four zero bits remain.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    // Canonical text leaves nothing but zero bits behind the last whole byte.
    if (buffer != 0) malformed();
    return out;
}

}  // namespace velmora
