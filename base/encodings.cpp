/*
 * Turns bytes into padded base64, base64url or lower-case hex text and back, and refuses any text
 * that is not the single canonical form of its bytes. Both base64 alphabets share one encoder and
 * one decoder. The decoder looks each character up in a 256-entry table built at compile time from
 * its alphabet, and a padding rule decides whether '=' may be left out. Decoded base64 and hex
 * land in wiping secret buffers; base64url decodes to a plain byte vector.
 */
#include "base/encodings.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr std::string_view BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value in `alphabet`, or to INVALID.
constexpr std::uint8_t INVALID = 0xFF;
// Every byte outside the alphabet stays INVALID, so '=' and the other alphabet's two symbols are
// refused by the lookup alone.
constexpr std::array<std::uint8_t, 256> decoding_table(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    table.fill(INVALID);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> BASE64_VALUES = decoding_table(BASE64);
constexpr std::array<std::uint8_t, 256> BASE64URL_VALUES = decoding_table(BASE64URL);

enum class padding { required, optional };

std::string encode(std::span<const unsigned char> data, std::string_view alphabet) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes make 24 bits, read from the high end as four 6-bit indices.
        const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const std::size_t rest = data.size() - i;
    // One or two leftover bytes are zero-filled into a group: one byte 0x4D gives group 0x4D0000,
    // the characters 'T' and 'Q', then "==".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// One decoder for both alphabets: each byte string has exactly one accepted
// text (with its padding, or where padding is optional also without it).
template <class Bytes>
Bytes decode(std::string_view text, const std::array<std::uint8_t, 256>& values, padding rule) {
    const auto malformed = [] { return encoding_error("malformed base64 text"); };
    std::size_t pad = 0;
    while (pad < 3 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::string_view body = text.substr(0, text.size() - pad);
    // Refuses three or more '=' (counting stops at three), a body of 4k+1 characters (6 bits
    // cannot make a byte), padding on a length that is not a multiple of four, and, under the
    // required rule, an unpadded partial group. So "TQ" passes only when padding is optional, and
    // "TQ=" never does. Empty text decodes to no bytes.
    if (pad > 2 || body.size() % 4 == 1 || (pad > 0 && text.size() % 4 != 0) ||
        (rule == padding::required && text.size() % 4 != 0)) {
        throw malformed();
    }
    Bytes out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : body) {
        const std::uint8_t value = values[static_cast<unsigned char>(c)];
        if (value == INVALID) throw malformed();  // includes a stray '=' before the end
        buffer = (buffer << 6) | value;
        bits += 6;
        // After each step, fewer than 8 bits stay pending in buffer; once 8 are there, the top 8
        // become a byte.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<typename Bytes::value_type>(buffer >> bits));
            // Masking keeps only the leftover low bits, so the final check sees just the tail:
            // "TR==" leaves buffer 1233 & 15 = 1 and is refused, while "TQ==" leaves 0 and decodes
            // to 0x4D.
            buffer &= (1u << bits) - 1;
        }
    }
    // Canonical text leaves nothing but zero bits behind the last whole byte.
    if (buffer != 0) throw malformed();
    return out;
}

}  // namespace

std::string base64url_encode(std::span<const unsigned char> data) { return encode(data, BASE64URL); }

std::vector<unsigned char> base64url_decode(std::string_view text) {
    return decode<std::vector<unsigned char>>(text, BASE64URL_VALUES, padding::required);
}

std::string base64_encode(std::span<const unsigned char> data) { return encode(data, BASE64); }

secret base64_decode(std::string_view text) { return decode<secret>(text, BASE64_VALUES, padding::optional); }

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_encode(std::span<const unsigned char> data) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (const unsigned char b : data) {
        // High nibble first: 0xA5 becomes "a5".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

secret hex_decode(std::string_view text) {
    // An odd length cannot be whole bytes, and checking it first keeps text[i + 1] inside the
    // text.
    if (text.size() % 2 != 0) throw encoding_error("malformed hex");
    secret out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) throw encoding_error("malformed hex");
        // "A5" gives 10 << 4 | 5 = 165, stored as char because secret holds char.
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

}  // namespace velmora
