#include "codes/base32.h"

#include "codes/entry.h"

#include <openssl/crypto.h>

#include <cstdint>

namespace velmora {

namespace {

// The 5-bit value of a Base32 letter or digit in either case, or -1.
int base32_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

[[noreturn]] void not_base32() { throw entry_error(entry_field::key, "secret is not valid Base32"); }

}  // namespace

secret base32_decode(std::string_view text) {
    secret key;
    key.reserve(text.size() * 5 / 8 + 1);
    std::uint32_t bits = 0;    // at most 12 bits of the key wait here
    unsigned bit_count = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == ' ') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base32_value(c);
        if (value < 0 || padding > 0) {
            OPENSSL_cleanse(&bits, sizeof bits);
            not_base32();
        }
        bits = (bits << 5) | static_cast<std::uint32_t>(value);
        bit_count += 5;
        ++symbols;
        if (bit_count >= 8) {
            bit_count -= 8;
            key.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
            bits &= (1u << bit_count) - 1;
        }
    }
    OPENSSL_cleanse(&bits, sizeof bits);

    if (symbols == 0 && padding == 0) throw entry_error(entry_field::key, "secret is empty");
    // A final group of 8 symbols holds 2, 4, 5, 7 or 8 of them; with padding the
    // '=' fill it up to exactly 8, never a whole group more.
    const std::size_t tail = symbols % 8;
    if (symbols == 0 || tail == 1 || tail == 3 || tail == 6) not_base32();
    if (padding != 0 && (tail == 0 || padding != 8 - tail)) not_base32();
    return key;
}

secret base32_encode(std::string_view key) {
    constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    secret text;
    text.reserve((key.size() * 8 + 4) / 5);
    std::uint32_t bits = 0;
    unsigned bit_count = 0;
    for (const char c : key) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        bit_count += 8;
        while (bit_count >= 5) {
            bit_count -= 5;
            text.push_back(ALPHABET[(bits >> bit_count) & 0x1F]);
        }
        bits &= (1u << bit_count) - 1;
    }
    if (bit_count > 0) text.push_back(ALPHABET[(bits << (5 - bit_count)) & 0x1F]);
    OPENSSL_cleanse(&bits, sizeof bits);
    return text;
}

}  // namespace velmora
