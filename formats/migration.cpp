// Google Authenticator's export: otpauth-migration://offline?data=<base64>,
// the data a protocol buffers MigrationPayload:
//   1 otp_parameters (repeated message): 1 secret, 2 name, 3 issuer,
//     4 algorithm (0 unspecified, 1 SHA-1, 2 SHA-256, 3 SHA-512, 4 MD5),
//     5 digits (0 unspecified, 1 six, 2 eight), 6 type (0 unspecified, 1 HOTP, 2 TOTP),
//     7 counter
//   2 version, 3 batch_size, 4 batch_index, 5 batch_id
// Decoded here by a small reader that trusts no length in the input.
#include "formats/crypto.h"
#include "formats/readers.h"
#include "formats/support.h"

#include <cstdint>
#include <string>

namespace velmora {
namespace {

// The whole URI is bounded before anything is decoded, so the base64 payload and every message
// read from it are bounded too.
constexpr std::size_t MAX_URI = 256 * 1024;
// Counts accounts and skipped entries together, so a payload of 1,001 OtpParameters fails even
// when some were skipped.
constexpr std::size_t MAX_ACCOUNTS = 1000;
constexpr int MAX_BATCH = 1000;

// Every fault in this file ends here as a format_error prefixed "migration URI: ", failing the
// whole URI; it never returns, so callers such as varint need no value after it.
[[noreturn]] void damaged(const std::string& fault) { throw format_error("migration URI: " + fault); }

enum wire_type : unsigned { VARINT = 0, FIXED64 = 1, LENGTH_DELIMITED = 2, GROUP_START = 3, GROUP_END = 4, FIXED32 = 5 };

// Only one of value or bytes is meaningful, chosen by wire; fixed-width fields fill neither, since
// no field this reader uses has those types.
struct field {
    std::uint32_t number = 0;
    unsigned wire = VARINT;
    std::uint64_t value = 0;  // for VARINT
    std::string_view bytes;   // for LENGTH_DELIMITED
};

// Reads the fields of one message in order; every length is checked against
// what is left, so no field reaches past the message.
class proto_reader {
public:
    explicit proto_reader(std::string_view message) : rest_(message) {}

    bool done() const { return rest_.empty(); }

    // The key's low three bits are the wire type and the rest the field number: a key of 0x0A is
    // field 1, wire type 2. Numbers of 0 or above 2^29 - 1 are refused.
    field next() {
        const std::uint64_t key = varint();
        field f;
        f.wire = static_cast<unsigned>(key & 7);
        if ((key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF) damaged("a field number is out of range");
        f.number = static_cast<std::uint32_t>(key >> 3);
        switch (f.wire) {
            case VARINT: f.value = varint(); break;
            // Fixed-width fields are stepped over and their bytes dropped; take throws when fewer
            // bytes are left.
            case FIXED64: take(8); break;
            case FIXED32: take(4); break;
            case LENGTH_DELIMITED: {
                const std::uint64_t length = varint();
                // The 64-bit length is compared before it is cast to size_t, so a huge length
                // can't wrap to a small one.
                if (length > rest_.size()) damaged("a field is longer than what is left of the data");
                f.bytes = take(static_cast<std::size_t>(length));
                break;
            }
            case GROUP_START:
            case GROUP_END: damaged("groups are not part of this format");
            default: damaged("a field has an unknown wire type");
        }
        return f;
    }

private:
    // Little-endian groups of seven bits, a set high bit meaning another byte follows: 0x96 0x01
    // gives 0x16 | (1 << 7) = 150.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < 10; ++i) {
            if (rest_.empty()) damaged("the data ends inside a number");
            const auto byte = static_cast<unsigned char>(rest_.front());
            rest_.remove_prefix(1);
            // The tenth byte holds the 64th bit only.
            if (i == 9 && byte > 1) damaged("a number is larger than 64 bits");
            value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) == 0) return value;
        }
        // Reached only after ten bytes that all had the continuation bit set.
        damaged("a number is longer than 10 bytes");
    }

    std::string_view take(std::size_t n) {
        if (n > rest_.size()) damaged("the data ends inside a field");
        const std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }

    std::string_view rest_;
};

// A known field with the wrong wire type throws format_error, which read_account doesn't catch, so
// it fails the whole URI rather than one account.
void expect(const field& f, unsigned wire) {
    if (f.wire != wire) damaged("field " + std::to_string(f.number) + " has the wrong wire type");
}

// One OtpParameters message: an account, or the reason it was skipped.
void read_account(std::string_view message, found_accounts& found) {
    // Views into the decoded payload; only the key is copied out, into a secret, before they go.
    std::string_view key_bytes, name, issuer;
    // Zero stands for a field left out, matching each enum's "unspecified" value.
    std::uint64_t algorithm = 0, digits = 0, type = 0, counter = 0;
    proto_reader reader(message);
    while (!reader.done()) {
        const field f = reader.next();
        switch (f.number) {
            case 1: expect(f, LENGTH_DELIMITED); key_bytes = f.bytes; break;
            case 2: expect(f, LENGTH_DELIMITED); name = f.bytes; break;
            case 3: expect(f, LENGTH_DELIMITED); issuer = f.bytes; break;
            case 4: expect(f, VARINT); algorithm = f.value; break;
            case 5: expect(f, VARINT); digits = f.value; break;
            case 6: expect(f, VARINT); type = f.value; break;
            case 7: expect(f, VARINT); counter = f.value; break;
            // Unknown fields are read past and ignored.
            default: break;
        }
    }

    // The name is often "issuer:account"; the issuer field, when set, wins.
    std::string_view account = name;
    // With name "Mail: bob" and no issuer, the issuer becomes "Mail" and the account "bob"; when
    // the issuer is set and differs from the prefix, the name is kept whole.
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        const std::string_view prefix = name.substr(0, colon);
        if (issuer.empty() || prefix == issuer) {
            if (issuer.empty()) issuer = prefix;
            account = name.substr(colon + 1);
            while (account.starts_with(' ')) account.remove_prefix(1);
        }
    }
    // Skipped entries are named by the issuer and account as split above.
    auto skip = [&](std::string_view reason) { found.skipped.push_back(skipped_entry(issuer, account, reason)); };

    entry e;
    // Type 0 (unspecified) and unknown types are skipped, not guessed.
    if (type == 1) e.kind = otp_kind::hotp;
    else if (type == 2) e.kind = otp_kind::totp;
    else return skip("unknown OTP type");
    // An unspecified algorithm is read as SHA-1.
    if (algorithm == 0 || algorithm == 1) e.algorithm = otp_algorithm::sha1;
    else if (algorithm == 2) e.algorithm = otp_algorithm::sha256;
    else if (algorithm == 3) e.algorithm = otp_algorithm::sha512;
    else if (algorithm == 4) return skip("MD5 codes are not supported");
    else return skip("unknown hash algorithm");
    // Unspecified digits are read as six.
    if (digits == 0 || digits == 1) e.digits = 6;
    else if (digits == 2) e.digits = 8;
    else return skip("unknown number of digits");
    // A missing or empty key is skipped before checked_entry sees it.
    if (key_bytes.empty()) return skip("no key");

    e.key = secret(key_bytes.begin(), key_bytes.end());
    e.account_name = std::string(account);
    e.issuer = std::string(issuer);
    // The counter is copied whatever the kind, zero when the field is absent.
    e.counter = counter;
    try {
        // An entry_error from checked_entry skips this account alone; the note is empty because
        // nothing was left out.
        found.accounts.push_back({checked_entry(e), {}});
    } catch (const entry_error& fault) {
        skip(fault.what());
    }
}

// The value of the `data` parameter, percent-decoded ('+' stays '+': base64 uses it).
secret data_parameter(std::string_view query) {
    // Splits the query on '&'; the first pair starting "data=" (case as written) wins and any
    // later one is ignored.
    while (!query.empty()) {
        const std::size_t ampersand = query.find('&');
        const std::string_view pair = query.substr(0, ampersand);
        query = ampersand == std::string_view::npos ? std::string_view{} : query.substr(ampersand + 1);
        if (!pair.starts_with("data=")) continue;
        const std::string_view encoded = pair.substr(5);
        secret value;
        value.reserve(encoded.size());
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] != '%') {
                value.push_back(encoded[i]);
                continue;
            }
            // An escape needs two characters after '%': "%2" at the end of the value gives -1 and
            // fails.
            const int high = i + 2 < encoded.size() ? hex_digit_value(encoded[i + 1]) : -1;
            const int low = i + 2 < encoded.size() ? hex_digit_value(encoded[i + 2]) : -1;
            if (high < 0 || low < 0) damaged("the data parameter has a malformed %-escape");
            // "%2B" gives 2 * 16 + 11 = 43, a '+'.
            value.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
        return value;
    }
    // Reached when no pair of the query starts with "data=".
    damaged("it has no data parameter");
}

}  // namespace

found_accounts read_migration_uri(std::string_view uri) {
    if (uri.size() > MAX_URI) damaged("longer than " + std::to_string(MAX_URI) + " bytes");
    constexpr std::string_view prefix = "otpauth-migration://offline?";
    // The scheme and host are matched ignoring case; the query starts right after the '?'.
    if (!starts_with_ignoring_case(uri, prefix)) damaged("it doesn't start with otpauth-migration://offline?");
    std::string_view query = uri.substr(prefix.size());
    // A fragment is dropped before the parameters are split.
    query = query.substr(0, query.find('#'));

    const secret data = data_parameter(query);
    secret payload;
    try {
        // A decoding failure becomes the same format_error as every other fault here.
        payload = base64_decode(view(data));
    } catch (const encoding_error&) {
        damaged("the data parameter is not base64");
    }

    found_accounts found;
    found.format = "Google Authenticator export";
    migration_part part;
    // Zero means the field was absent; batch_size is then read as a single part.
    std::uint64_t batch_size = 0, batch_index = 0;
    proto_reader reader(view(payload));
    while (!reader.done()) {
        const field f = reader.next();
        switch (f.number) {
            case 1:
                expect(f, LENGTH_DELIMITED);
                // Checked before each account is read, so the bound holds whatever read_account
                // adds.
                if (found.accounts.size() + found.skipped.size() >= MAX_ACCOUNTS) {
                    damaged("more than " + std::to_string(MAX_ACCOUNTS) + " accounts");
                }
                read_account(f.bytes, found);
                break;
            case 3: expect(f, VARINT); batch_size = f.value; break;
            case 4: expect(f, VARINT); batch_index = f.value; break;
            // An int32: negative values come sign-extended to 64 bits.
            case 5: expect(f, VARINT); part.batch_id = static_cast<std::int32_t>(f.value); break;
            default: break;
        }
    }
    // An export without batch fields is one part of one.
    if (batch_size == 0) batch_size = 1;
    // The index counts from 0: size 3 with index 3 is refused. Both fit an int after this check.
    if (batch_size > MAX_BATCH || batch_index >= batch_size) damaged("its batch index or size is out of range");
    part.count = static_cast<int>(batch_size);
    part.index = static_cast<int>(batch_index);
    // Each URI adds one part; parts_summary combines them across URIs by batch id.
    found.parts.push_back(part);
    return found;
}

}  // namespace velmora
