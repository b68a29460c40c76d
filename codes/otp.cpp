#include "codes/otp.h"

#include "base/openssl_handles.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace velmora {

namespace {

// An HMAC context with its digest chosen but no key. Fetching the MAC and the
// digest is the slow part of a one-shot HMAC, so it happens once per algorithm.
mac_ctx make_hmac_template(const char* digest) {
    const mac hmac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!hmac) throw std::runtime_error("HMAC is not available");
    mac_ctx ctx(EVP_MAC_CTX_new(hmac.get()));
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_MAC_CTX_set_params(ctx.get(), parameters) != 1) {
        throw std::runtime_error(std::string("HMAC-") + digest + " is not available");
    }
    return ctx;
}

const EVP_MAC_CTX* hmac_template(otp_algorithm algorithm) {
    static const std::array<mac_ctx, 3> templates = {
        make_hmac_template("SHA1"), make_hmac_template("SHA256"), make_hmac_template("SHA512")};
    return templates[static_cast<std::size_t>(algorithm)].get();
}

// HMAC of `message` under the entry's key; writes the digest to `out` and
// returns its length. Each call keys a copy of the template, and freeing the
// copy wipes the keyed state.
std::size_t hmac(const entry& e, const unsigned char* message, std::size_t message_length,
                 unsigned char (&out)[EVP_MAX_MD_SIZE]) {
    const mac_ctx ctx(EVP_MAC_CTX_dup(hmac_template(e.algorithm)));
    std::size_t length = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), bytes(e.key), e.key.size(), nullptr) != 1 ||
        EVP_MAC_update(ctx.get(), message, message_length) != 1 ||
        EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1) {
        throw std::runtime_error("HMAC failed");
    }
    return length;
}

// `value` as exactly `digits` decimal characters, leading zeros kept.
std::string zero_padded(std::uint64_t value, unsigned digits) {
    std::string text(digits, '0');
    for (std::size_t i = digits; i-- > 0; value /= 10) {
        text[i] = static_cast<char>('0' + value % 10);
    }
    return text;
}

// HOTP's dynamic truncation (RFC 4226, 5.3): 31 bits of the HMAC of `counter`,
// from the offset its last nibble names.
std::uint64_t truncated_hmac(const entry& e, std::uint64_t counter) {
    if (e.key.empty()) throw entry_error(entry_field::key, "secret is empty");
    unsigned char message[8];
    for (std::size_t i = sizeof message; i-- > 0; counter >>= 8) {
        message[i] = static_cast<unsigned char>(counter & 0xFF);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    const std::size_t length = hmac(e, message, sizeof message, digest);
    const std::size_t offset = digest[length - 1] & 0x0F;
    const std::uint64_t truncated = (std::uint64_t{digest[offset] & 0x7Fu} << 24) |
                                    (std::uint64_t{digest[offset + 1]} << 16) |
                                    (std::uint64_t{digest[offset + 2]} << 8) |
                                    std::uint64_t{digest[offset + 3]};
    OPENSSL_cleanse(digest, sizeof digest);
    return truncated;
}

}  // namespace

std::string hotp(const entry& e, std::uint64_t counter) {
    // Entries from parse_entry always pass these; one built by hand might not.
    if (e.digits < 1 || e.digits > 10) {
        throw entry_error(entry_field::digits, "digits must be a whole number from 1 to 10");
    }
    std::uint64_t modulus = 1;
    for (unsigned i = 0; i < e.digits; ++i) modulus *= 10;
    return zero_padded(truncated_hmac(e, counter) % modulus, e.digits);
}

std::string steam_code(const entry& e, std::uint64_t counter) {
    constexpr std::string_view SYMBOLS = "23456789BCDFGHJKMNPQRTVWXY";
    std::uint64_t value = truncated_hmac(e, counter);
    std::string code(STEAM_DIGITS, ' ');
    for (char& symbol : code) {
        symbol = SYMBOLS[value % SYMBOLS.size()];
        value /= SYMBOLS.size();
    }
    return code;
}

std::uint64_t time_step(const entry& e, std::int64_t unix_time) {
    if (e.period < 1) {
        throw entry_error(entry_field::period, "period must be a whole number of seconds from 1 to 86400");
    }
    const auto period = static_cast<std::int64_t>(e.period);
    // Rounded down, also before the epoch; a negative step wraps to its
    // two's-complement counter.
    std::int64_t step = unix_time / period;
    if (unix_time % period != 0 && unix_time < 0) --step;
    return static_cast<std::uint64_t>(step);
}

std::string code_at(const entry& e, std::int64_t unix_time) {
    switch (e.kind) {
        case otp_kind::hotp: return hotp(e, e.counter);
        case otp_kind::steam: return steam_code(e, time_step(e, unix_time));
        case otp_kind::totp: break;
    }
    return hotp(e, time_step(e, unix_time));
}

std::vector<std::string> codes_at(const std::vector<entry>& entries, std::int64_t unix_time) {
    std::vector<std::string> codes;
    codes.reserve(entries.size());
    for (const entry& e : entries) codes.push_back(code_at(e, unix_time));
    return codes;
}

std::int64_t milliseconds_left(const entry& e, std::int64_t unix_ms) {
    const auto period_ms = static_cast<std::int64_t>(e.period) * 1000;
    std::int64_t into_step = unix_ms % period_ms;
    if (into_step < 0) into_step += period_ms;  // before the epoch, steps still start on multiples
    return period_ms - into_step;
}

std::int64_t unix_now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

std::int64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

std::vector<entry> load_entries(const std::vector<secret>& lines) {
    std::vector<entry> entries;
    entries.reserve(lines.size());
    for (const secret& line : lines) entries.push_back(parse_entry(view(line)));
    return entries;
}

std::pair<std::string, std::string> generateOTP(std::string_view otpauth_url) {
    entry e = parse_entry(otpauth_url);
    return {code_at(e, unix_now()), std::move(e.account_name)};
}

std::pair<std::vector<std::string>, std::vector<std::string>> linesOTP(const std::vector<secret>& lines) {
    const std::vector<entry> entries = load_entries(lines);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const entry& e : entries) names.push_back(e.account_name);
    return {codes_at(entries, unix_now()), std::move(names)};
}

}  // namespace velmora
