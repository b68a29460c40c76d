/*
 * Checks, with GoogleTest, the OTP code generators (HOTP, TOTP and the five-symbol Steam form),
 * the parser that turns otpauth lines into entry values, the Base32 codec, whitespace trimming,
 * the clock helpers, the editors that rewrite stored lines, and search and fingerprinting. Most
 * tests are tables walked in a loop, each row named with SCOPED_TRACE so that a failure says which
 * rule broke. Data takes one path throughout: a text line goes through parse_entry to an entry,
 * and code_at or hotp turns that entry into a code. entry_uri, store_line_for and the line editors
 * write text that is parsed again and compared with the first result. Refusals arrive as
 * entry_error, whose message and field() are both checked, and that message must never repeat the
 * line or its secret.
 */
#include "codes/base32.h"
#include "codes/clock.h"
#include "codes/entry.h"
#include "codes/otp.h"
#include "codes/search.h"

#include <gtest/gtest.h>

#include <tuple>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// The RFC 6238 keys in Base32: ASCII "1234567890" repeated to 20, 32 and 64 bytes.
const std::string SHA1_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// 32 bytes are 256 bits, which need 52 Base32 symbols; four '=' pad the last group to 56 symbols.
// SHA1_KEY needs no padding because 20 bytes make exactly 32 symbols.
const std::string SHA256_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
// 64 bytes are 512 bits, which need 103 symbols; one '=' brings the total to 104, a whole number
// of 8-symbol groups.
const std::string SHA512_KEY =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";

// A plain entry for alice with `query` as its parameters.
std::string alice(const std::string& query) { return "otpauth://totp/alice?" + query; }

// With no other parameters the entry takes the defaults that KeepsTheDecodedKeyAndParameters
// checks: SHA-1, six digits and a 30-second period.
entry sha1_entry() { return parse_entry(alice("secret=" + SHA1_KEY)); }

// ---- Codes -------------------------------------------------------------------

// RFC 6238, Appendix B. The SHA-1 codes are the RFC's eight-digit values cut to
// the six digits an entry shows by default; at 1111111109 and 1234567890 they
// are below 100000 and keep their leading zeros.
TEST(Totp, MatchesRfc6238TestVectors) {
    // One row of the RFC table: a time in seconds and the expected code for each algorithm.
    struct vector_case {
        std::int64_t unix_time;
        std::string sha1, sha256, sha512;
    };
    // The step is the time divided by 30 and rounded down, so 59 gives step 1. The last time,
    // 20000000000, does not fit in 32 bits and so checks that 64-bit time is handled.
    const std::vector<vector_case> table = {
        {59, "287082", "46119246", "90693936"},
        {1111111109, "081804", "68084774", "25091201"},
        {1111111111, "050471", "67062674", "99943326"},
        {1234567890, "005924", "91819424", "93441116"},
        {2000000000, "279037", "90698825", "38618901"},
        {20000000000, "353130", "77737706", "47863826"},
    };
    // Only the secret is given here, so the code has the six-digit default.
    const entry sha1 = parse_entry(alice("secret=" + SHA1_KEY));
    // The SHA-256 and SHA-512 rows in the RFC have eight digits, so these entries set both the
    // algorithm and digits=8.
    const entry sha256 = parse_entry(alice("secret=" + SHA256_KEY + "&algorithm=SHA256&digits=8"));
    const entry sha512 = parse_entry(alice("secret=" + SHA512_KEY + "&algorithm=SHA512&digits=8"));
    // Every row checks all three algorithms at the same moment.
    for (const vector_case& row : table) {
        SCOPED_TRACE(row.unix_time);
        EXPECT_EQ(code_at(sha1, row.unix_time), row.sha1);
        EXPECT_EQ(code_at(sha256, row.unix_time), row.sha256);
        EXPECT_EQ(code_at(sha512, row.unix_time), row.sha512);
    }
}

// RFC 4226, Appendix D: the 31-bit truncated values for counters 0 to 9. Ten
// digits show the whole value, zero-padded; six show its last six.
TEST(Hotp, MatchesRfc4226TestVectors) {
    // The counter together with the same HOTP value written at ten digits and at six.
    struct hotp_case {
        std::uint64_t counter;
        std::string ten_digits;
        std::string six_digits;
    };
    const std::vector<hotp_case> table = {
        {0, "1284755224", "755224"}, {1, "1094287082", "287082"}, {2, "0137359152", "359152"},
        {3, "1726969429", "969429"}, {4, "1640338314", "338314"}, {5, "0868254676", "254676"},
        {6, "1918287922", "287922"}, {7, "0082162583", "162583"}, {8, "0673399871", "399871"},
        {9, "0645520489", "520489"},
    };
    // Both entries share one key, so only the digit count differs between the two columns.
    const entry six = sha1_entry();
    entry ten = sha1_entry();
    // Sets the field directly instead of parsing digits=10. The parser also accepts 10, its upper
    // limit.
    ten.digits = 10;
    for (const hotp_case& row : table) {
        SCOPED_TRACE("counter " + std::to_string(row.counter));
        // hotp takes the counter as given and ignores the entry's period and the clock.
        EXPECT_EQ(hotp(six, row.counter), row.six_digits);
        EXPECT_EQ(hotp(ten, row.counter), row.ten_digits);
    }
}

// The counter is floor(t / 30). Times 0 and 29 both map to 0, and 30 starts counter 1, so the code
// must change at 30 and at 60 and at no point between them.
TEST(Totp, StepChangesExactlyEveryThirtySeconds) {
    const entry e = sha1_entry();
    EXPECT_EQ(code_at(e, 0), "755224");   // HOTP counter 0
    EXPECT_EQ(code_at(e, 29), "755224");
    EXPECT_EQ(code_at(e, 30), "287082");  // counter 1
    EXPECT_EQ(code_at(e, 59), "287082");
    EXPECT_EQ(code_at(e, 60), "359152");  // counter 2
}

// The second entry has a 60-second period, so the same instants give different remaining times.
TEST(Totp, TimeLeftCountsDownToTheNextStep) {
    entry thirty = sha1_entry();
    entry minute = sha1_entry();
    minute.period = 60;
    // Each case is (entry, time in ms, ms left). Worked through: 59100 mod 30000 is 29100, leaving
    // 900; 59100 mod 60000 is 59100, leaving 900 as well. At -1 ms, flooring puts the time 29999
    // ms into its step, leaving 1. At 1111111109000, the seconds 1111111109 mod 30 are 29, so 1000
    // ms remain. An exact boundary such as 30000 or -30000 gives a whole period.
    const std::vector<std::tuple<const entry*, std::int64_t, std::int64_t>> cases = {
        {&thirty, 0, 30000},        {&thirty, 1, 29999},     {&thirty, 29999, 1},
        {&thirty, 30000, 30000},    {&thirty, 59100, 900},   {&minute, 59100, 900},
        {&minute, 30000, 30000},    {&thirty, -1, 1},        {&thirty, -30000, 30000},
        {&thirty, 1111111109000, 1000},
    };
    // Structured bindings unpack each tuple. The failure message prints the time and the period,
    // so a row can be identified without a trace.
    for (const auto& [e, unix_ms, left] : cases) {
        EXPECT_EQ(milliseconds_left(*e, unix_ms), left) << unix_ms << " period " << e->period;
    }
}

TEST(Totp, StepIsRoundedDownBeforeTheEpoch) {
    const entry e = sha1_entry();
    // The all-ones 64-bit value is step -1 in two's complement, and minus_one - 1 is step -2.
    const std::uint64_t minus_one = ~std::uint64_t{0};  // step -1 as a 64-bit counter
    // floor(-1/30) and floor(-30/30) are both -1, while floor(-31/30) is -2. Division that
    // truncated toward zero would put -1 in step 0 instead.
    EXPECT_EQ(code_at(e, -1), hotp(e, minus_one));
    EXPECT_EQ(code_at(e, -30), hotp(e, minus_one));
    EXPECT_EQ(code_at(e, -31), hotp(e, minus_one - 1));
    // This guards the flooring directly: a step that truncated would make the code at -1 s equal
    // the code at 0 s.
    EXPECT_NE(code_at(e, -1), code_at(e, 0));
}

// ---- Entries -----------------------------------------------------------------

struct entry_case {
    // The row's name, shown by SCOPED_TRACE.
    std::string rule;
    std::string line;
    std::string account;  // for an accepted line
    std::string issuer;
    // The expected code at unix time 59, which is counter 1 with the default 30-second period.
    std::string code_at_59;
    std::string fault;  // for a rejected line: part of the message
    entry_field field = entry_field::uri;  // and what it is about
};

// The default, 287082, is the SHA-1 key's six-digit code at counter 1. An empty fault is what
// marks a row as one that must be accepted.
entry_case accepts(std::string rule, std::string line, std::string account, std::string issuer,
                   std::string code_at_59 = "287082") {
    return {std::move(rule), std::move(line), std::move(account), std::move(issuer),
            std::move(code_at_59), ""};
}

// A rejected row carries no names or code. Its fault text must appear in the message, and field
// must equal the error's field().
entry_case rejects(std::string rule, std::string line, std::string fault, entry_field field) {
    return {std::move(rule), std::move(line), "", "", "", std::move(fault), field};
}

// The entry for alice, with an unknown parameter filling it to `size` bytes.
std::string alice_of_length(std::size_t size) {
    // The note parameter comes last, so padding it with 'n' makes the line longer without touching
    // the secret. The tests ask for MAX_ENTRY_LENGTH and for one byte more.
    std::string line = alice("secret=" + SHA1_KEY + "&note=");
    line.resize(size, 'n');
    return line;
}

// The text of the secret parameter in `line`, or empty.
std::string secret_text_in(const std::string& line) {
    // Finds only the first "secret=". A bare "secret" with no '=' gives an empty result, which
    // skips the leak check at the call site.
    const std::size_t start = line.find("secret=");
    if (start == std::string::npos) return "";
    // 7 is the length of "secret=". The value ends at the next '&' or '#', or at the end of the
    // line.
    const std::string rest = line.substr(start + 7);
    return rest.substr(0, rest.find_first_of("&#"));
}

TEST(ParseEntry, AcceptsAndRejectsByTheRules) {
    const std::string key = "secret=" + SHA1_KEY;
    // Worked codes at t=59: digits=8 shows the eight low digits 94287082, digits=1 shows just the
    // last digit 2, and period 20 gives floor(59/20) = 2, hence 359152. The hotp rows ignore the
    // time and use their stored counter (7 gives 162583, a missing counter gives counter 0), which
    // matches the RFC 4226 table above.
    const std::vector<entry_case> table = {
        // Names
        accepts("account name alone", alice(key), "alice", ""),
        accepts("issuer prefix split at a plain colon",
                "otpauth://totp/Example:alice@example.com?" + key, "alice@example.com", "Example"),
        accepts("issuer prefix split at an encoded colon, spaces after it dropped",
                "otpauth://totp/ACME%20Co%3a%20%20alice?" + key, "alice", "ACME Co"),
        accepts("issuer prefix split at the first colon only",
                "otpauth://totp/A:b:c?" + key, "b:c", "A"),
        accepts("issuer parameter wins over the label prefix",
                "otpauth://totp/Label:alice?" + key + "&issuer=Param", "alice", "Param"),
        accepts("empty issuer parameter falls back to the label prefix",
                "otpauth://totp/Label:alice?issuer=&" + key, "alice", "Label"),
        accepts("plus is a space in a query value but a plus in the label",
                "otpauth://totp/alice+tag@example.com?" + key + "&issuer=ACME+Co",
                "alice+tag@example.com", "ACME Co"),
        accepts("no label gives Unknown Account", "otpauth://totp?" + key, "Unknown Account", ""),
        accepts("empty label gives Unknown Account", "otpauth://totp/?" + key, "Unknown Account", ""),
        accepts("issuer prefix with no account gives Unknown Account",
                "otpauth://totp/Example:%20?" + key, "Unknown Account", "Example"),
        accepts("percent-encoded non-ASCII names are decoded",
                "otpauth://totp/B%C3%BCro:J%C3%BCrgen%20M%C3%BCller?" + key, "Jürgen Müller", "Büro"),
        accepts("percent-encoded non-ASCII issuer parameter is decoded",
                "otpauth://totp/%E5%B1%B1%E7%94%B0?" + key + "&issuer=%D0%91%D0%B0%D0%BD%D0%BA",
                "山田", "Банк"),
        accepts("invalid UTF-8 in a name becomes U+FFFD",
                "otpauth://totp/a%FFb%C0%AFc%ED%A0%80d%C3?" + key + "&issuer=%80x",
                "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD", "\uFFFDx"),
        accepts("control characters in names become U+FFFD",
                "otpauth://totp/a%0Ab%1B%5B2Jc%7F%C2%9B?" + key + "&issuer=x%09y",
                "a\uFFFDb\uFFFD[2Jc\uFFFD\uFFFD", "x\uFFFDy"),
        accepts("bidi controls and line separators in names become U+FFFD",
                "otpauth://totp/a%E2%80%AEb%E2%80%A8c%E2%81%A6d%E2%81%A9e%E2%80%A9f%E2%80%AAg?" + key +
                    "&issuer=%E2%80%ABx%E2%80%ACy%E2%80%ADz%E2%81%A7%E2%81%A8",
                "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg", "\uFFFDx\uFFFDy\uFFFDz\uFFFD\uFFFD"),
        accepts("other format characters beside them stay",
                "otpauth://totp/a%E2%80%8Fb%E2%80%A7c%E2%80%AFd%E2%81%A5e%E2%81%AAf?" + key,
                "a\u200Fb\u2027c\u202Fd\u2065e\u206Af", ""),
        // Secret
        accepts("lower-case secret", alice("secret=gezdgnbvgy3tqojqgezdgnbvgy3tqojq"), "alice", ""),
        accepts("padded secret", alice("secret=" + SHA256_KEY + "&algorithm=SHA256&digits=8"),
                "alice", "", "46119246"),
        accepts("padding may be left off",
                alice("secret=" + SHA256_KEY.substr(0, SHA256_KEY.find('=')) +
                      "&algorithm=SHA256&digits=8"),
                "alice", "", "46119246"),
        accepts("spaces in the secret are ignored",
                alice("secret=GEZD+GNBV%20GY3TQOJQ+GEZDGNBVGY3TQOJQ"), "alice", ""),
        accepts("percent-encoded secret is decoded", alice("secret=%47EZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"),
                "alice", ""),
        // The line around the URI
        accepts("ASCII whitespace around the line is trimmed", " \t" + alice(key) + "\r\n", "alice", ""),
        accepts("Unicode whitespace around the line is trimmed",
                "\u3000\u00A0" + alice(key) + "\u2028\r", "alice", ""),
        accepts("scheme and type in any case", "OTPAuth://TOTP/alice?" + key, "alice", ""),
        accepts("fragment is ignored", alice(key) + "#&digits=8&secret=AAAAAAAA", "alice", ""),
        accepts("unknown parameters are ignored",
                alice(key + "&image=https%3A%2F%2Fexample.com%2Fa.png&color=&flag"), "alice", ""),
        accepts("first of a repeated parameter wins",
                alice(key + "&secret=AAAAAAAA&digits=8&digits=6"), "alice", "", "94287082"),
        accepts("line of exactly MAX_ENTRY_LENGTH bytes", alice_of_length(MAX_ENTRY_LENGTH), "alice", ""),
        // Code parameters
        accepts("hotp entry gets the code of its stored counter",
                "otpauth://hotp/alice?" + key + "&counter=7", "alice", "", "162583"),
        accepts("hotp entry without a counter starts at 0", "otpauth://hotp/alice?" + key, "alice", "",
                "755224"),
        accepts("steam type gives five symbols", "otpauth://steam/Steam:alice?" + key, "alice", "Steam",
                "PV9M4"),
        accepts("encoder=steam on a totp entry gives five symbols, digits ignored",
                alice(key + "&encoder=steam&digits=8&algorithm=SHA256"), "alice", "", "PV9M4"),
        accepts("digits 8", alice(key + "&digits=8"), "alice", "", "94287082"),
        accepts("digits 10 show the whole truncated value", alice(key + "&digits=10"), "alice", "",
                "1094287082"),
        accepts("digits 1", alice(key + "&digits=1"), "alice", "", "2"),
        accepts("period 20", alice(key + "&period=20"), "alice", "", "359152"),  // counter 2
        accepts("period 60", alice(key + "&period=60"), "alice", "", "755224"),  // counter 0
        accepts("period 86400", alice(key + "&period=86400"), "alice", "", "755224"),
        accepts("algorithm SHA1 named", alice(key + "&algorithm=SHA1"), "alice", ""),
        accepts("algorithm in any case",
                alice("secret=" + SHA512_KEY + "&algorithm=sha512&digits=8"), "alice", "", "90693936"),

        // Rejections
        rejects("line holding only whitespace", " \t\r\n\u00A0\u3000", "entry is empty", entry_field::uri),
        rejects("empty line", "", "entry is empty", entry_field::uri),
        rejects("line over MAX_ENTRY_LENGTH bytes", alice_of_length(MAX_ENTRY_LENGTH + 1),
                "longer than", entry_field::length),
        rejects("another scheme", "https://totp/alice?" + key, "not an otpauth URI", entry_field::uri),
        rejects("scheme without //", "otpauth:totp/alice?" + key, "not an otpauth URI", entry_field::uri),
        rejects("unknown type", "otpauth://motp/alice?" + key, "type must be totp, hotp or steam", entry_field::type),
        rejects("empty type", "otpauth:///alice?" + key, "type must be totp, hotp or steam", entry_field::type),
        rejects("carriage return inside: two entries merged",
                alice(key) + "\rotpauth://totp/bob?secret=JBFHX9CSUMMI2IFV", "control character", entry_field::uri),
        rejects("tab inside", "otpauth://totp/alice\t?" + key, "control character", entry_field::uri),
        rejects("NUL inside", alice(key) + std::string(1, '\0') + "x", "control character", entry_field::uri),
        rejects("DEL inside", alice(key + "\x7F"), "control character", entry_field::uri),
        rejects("hotp counter not a number", "otpauth://hotp/alice?" + key + "&counter=x",
                "counter must be", entry_field::counter),
        rejects("hotp counter past 2^64", "otpauth://hotp/alice?" + key + "&counter=18446744073709551616",
                "counter must be", entry_field::counter),
        rejects("no secret", alice("issuer=Example"), "missing secret", entry_field::key),
        rejects("secret without a value", alice("secret&issuer=Example"), "secret is empty", entry_field::key),
        rejects("empty secret", alice("secret=&issuer=Example"), "secret is empty", entry_field::key),
        rejects("secret of spaces only", alice("secret=+%20+"), "secret is empty", entry_field::key),
        rejects("secret with a digit outside Base32", alice("secret=GEQVQUM9ZG6JFVDI"),
                "not valid Base32", entry_field::key),
        rejects("secret with a hyphen", alice("secret=GEZD-GNBV-GY3T-QOJQ"), "not valid Base32", entry_field::key),
        rejects("secret of impossible length", alice("secret=GEZDGNBVG"), "not valid Base32", entry_field::key),
        rejects("secret with data after padding", alice("secret=GEZA====GEZDGNBV"),
                "not valid Base32", entry_field::key),
        rejects("secret with the wrong amount of padding", alice("secret=GEZA=="),
                "not valid Base32", entry_field::key),
        rejects("digits 0", alice(key + "&digits=0"),
                "digits must be a whole number from 1 to 10", entry_field::digits),
        rejects("digits 11", alice(key + "&digits=11"), "digits must be", entry_field::digits),
        rejects("digits with trailing junk", alice(key + "&digits=6x"), "digits must be", entry_field::digits),
        rejects("digits negative", alice(key + "&digits=-1"), "digits must be", entry_field::digits),
        rejects("digits with a plus sign", alice(key + "&digits=%2B6"), "digits must be", entry_field::digits),
        rejects("digits with a leading space", alice(key + "&digits=+6"), "digits must be", entry_field::digits),
        rejects("digits empty", alice(key + "&digits="), "digits must be", entry_field::digits),
        rejects("digits overflowing", alice(key + "&digits=99999999999999999999999"),
                "digits must be", entry_field::digits),
        rejects("period 0", alice(key + "&period=0"),
                "period must be a whole number of seconds", entry_field::period),
        rejects("period over a day", alice(key + "&period=86401"), "period must be", entry_field::period),
        rejects("period with a unit", alice(key + "&period=30s"), "period must be", entry_field::period),
        rejects("period negative", alice(key + "&period=-30"), "period must be", entry_field::period),
        rejects("period wrapping past 2^64", alice(key + "&period=18446744073709551646"),
                "period must be", entry_field::period),
        rejects("algorithm MD5", alice(key + "&algorithm=MD5"),
                "algorithm must be SHA1, SHA256 or SHA512", entry_field::algorithm),
        rejects("algorithm with a hyphen", alice(key + "&algorithm=SHA-1"),
                "algorithm must be", entry_field::algorithm),
        rejects("algorithm empty", alice(key + "&algorithm="), "algorithm must be", entry_field::algorithm),
    };
    // An accepted row's names and its code at t=59 are checked. Any entry_error thrown instead is
    // reported as a failure with its message, and the loop goes on.
    for (const entry_case& row : table) {
        SCOPED_TRACE(row.rule);
        if (row.fault.empty()) {
            try {
                const entry e = parse_entry(row.line);
                EXPECT_EQ(e.account_name, row.account);
                EXPECT_EQ(e.issuer, row.issuer);
                EXPECT_EQ(code_at(e, 59), row.code_at_59);
            } catch (const entry_error& fault) {
                ADD_FAILURE() << "rejected: " << fault.what();
            }
            // The rejected-row checks below must not run for accepted rows.
            continue;
        }
        // A rejected row must throw entry_error. If parse_entry returns normally, the row fails as
        // "accepted".
        try {
            parse_entry(row.line);
            ADD_FAILURE() << "accepted";
        } catch (const entry_error& fault) {
            const std::string message = fault.what();
            EXPECT_NE(message.find(row.fault), std::string::npos) << message;
            EXPECT_EQ(fault.field(), row.field) << message;
            // The line is trimmed first, because a message that holds only the line's content
            // would not hold the surrounding whitespace.
            const std::string_view line = trim_whitespace(row.line);
            // A line that trims to nothing is skipped, since find of an empty string always
            // succeeds at position 0.
            if (!line.empty()) {
                EXPECT_EQ(message.find(line), std::string::npos) << message;
            }
            // The raw, still-encoded secret text must not appear in the message either, so an
            // error can be shown without revealing the key.
            const std::string secret_text = secret_text_in(row.line);
            if (!secret_text.empty()) {
                EXPECT_EQ(message.find(secret_text), std::string::npos) << message;
            }
        }
    }
}

TEST(ParseEntry, KeepsTheDecodedKeyAndParameters) {
    // The algorithm is written in mixed case, and digits and period take values other than the
    // defaults, to show that each one is stored as parsed.
    const entry e = parse_entry(alice("secret=" + SHA512_KEY + "&algorithm=Sha512&digits=7&period=45"));
    // view(e.key) exposes the decoded bytes: the 64-byte ASCII key the RFC uses for SHA-512.
    EXPECT_EQ(view(e.key), "1234567890123456789012345678901234567890123456789012345678901234");
    EXPECT_EQ(e.algorithm, otp_algorithm::sha512);
    EXPECT_EQ(e.digits, 7u);
    EXPECT_EQ(e.period, 45u);

    // A secret with no other parameters falls back to SHA-1, six digits and 30 seconds.
    const entry classic = sha1_entry();
    EXPECT_EQ(view(classic.key), "12345678901234567890");
    EXPECT_EQ(classic.algorithm, otp_algorithm::sha1);
    EXPECT_EQ(classic.digits, 6u);
    EXPECT_EQ(classic.period, 30u);
}

// RFC 4648, section 10, in every accepted spelling.
TEST(Base32, DecodesRfc4648TestVectors) {
    // Each row maps a Base32 spelling to the bytes it must decode to.
    struct base32_case {
        std::string text;
        std::string bytes;
    };
    // Each value appears in several spellings: padded, unpadded, lower-case, mixed case, and with
    // spaces inside or around it. All spellings must decode alike.
    const std::vector<base32_case> table = {
        {"MY======", "f"},       {"MY", "f"},           {"my", "f"},
        {"MZXQ====", "fo"},      {"MZXQ", "fo"},        {"MZXW6===", "foo"},
        {"MZXW6", "foo"},        {"MZXW6YQ=", "foob"},  {"mzxw6yq", "foob"},
        {"MZXW6YTB", "fooba"},   {"MZXW6YTBOI======", "foobar"},
        {"MZXW 6YTB OI== ====", "foobar"}, {" MzXw6YtBoI ", "foobar"},
    };
    for (const base32_case& row : table) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(view(base32_decode(row.text)), row.bytes);
    }
    // Encoding writes the unpadded upper-case spelling.
    const std::vector<std::pair<std::string, std::string>> encoded = {
        {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI"}, {std::string("\0\xFF", 2), "AD7Q"}};
    // The two-byte case is built with an explicit length because a NUL byte would end a C string
    // literal. Worked through: the bits 00000000 11111111 split into 00000, 00011, 11111 and 1
    // (filled out to 10000), which gives A, D, 7 and Q.
    for (const auto& [bytes, text] : encoded) EXPECT_EQ(view(base32_encode(bytes)), text);
}

TEST(Base32, RejectsWhatRfc4648DoesNotAllow) {
    struct base32_case {
        std::string rule;
        std::string text;
        std::string fault;
    };
    // A final group can only have 2, 4, 5 or 7 symbols (for 1 to 4 bytes) or a full 8, which is
    // why 1, 3 and 6 are refused. Padding must fill its group exactly. The RFC 4648 alphabet has
    // no 0, 1, 8 or 9. A space is skipped but a tab is not.
    const std::vector<base32_case> table = {
        {"empty", "", "secret is empty"},
        {"spaces only", "   ", "secret is empty"},
        {"padding only", "========", "not valid Base32"},
        {"one symbol in the last group", "MZXW6YTBO", "not valid Base32"},
        {"three symbols in the last group", "MZX", "not valid Base32"},
        {"six symbols in the last group", "MZXW6Y", "not valid Base32"},
        {"too little padding", "MY=====", "not valid Base32"},
        {"too much padding", "MY=======", "not valid Base32"},
        {"padding after a full group", "MZXW6YTB========", "not valid Base32"},
        {"data after padding", "MY======MY======", "not valid Base32"},
        {"digit 0", "MZXW6YT0", "not valid Base32"},
        {"digit 1", "MZXW6YT1", "not valid Base32"},
        {"digit 8", "MZXW6YT8", "not valid Base32"},
        {"tab", "MZXW\t6YTB", "not valid Base32"},
        {"non-ASCII letter", "MZXW6YT\xC3\x84", "not valid Base32"},
    };
    for (const base32_case& row : table) {
        SCOPED_TRACE(row.rule);
        // Only the message is checked here, not field(). "Padding only" must count as invalid,
        // while "spaces only" counts as empty.
        try {
            base32_decode(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const entry_error& fault) {
            EXPECT_NE(std::string(fault.what()).find(row.fault), std::string::npos) << fault.what();
        }
    }
}

TEST(TrimWhitespace, RemovesAsciiAndUnicodeWhitespaceAtBothEndsOnly) {
    // Each test value appears doubled at the front, once inside and once at the end. Trimming must
    // remove both leading copies and the trailing one and leave the inner one alone.
    const std::vector<std::string> whitespace = {
        " ", "\t", "\n", "\v", "\f", "\r", "\x1C", "\x1D", "\x1E", "\x1F",
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
        "\u202F", "\u205F", "\u3000",
    };
    for (const std::string& space : whitespace) {
        // PrintToString makes control and multibyte test values readable in the trace.
        SCOPED_TRACE(testing::PrintToString(space));
        EXPECT_EQ(trim_whitespace(space + space + "a" + space + "b" + space), "a" + space + "b");
        // A string that is nothing but whitespace trims to empty.
        EXPECT_EQ(trim_whitespace(space), "");
    }
    // Look-alikes that are not White_Space, and broken sequences, stay.
    const std::vector<std::string> kept = {
        "\u200B",      // zero width space
        "\u180E",      // Mongolian vowel separator
        "\uFEFF",      // byte order mark
        "\xC2",        // a cut-off U+00A0
        "\xE3\x80",    // a cut-off U+3000
        "\x80\x80",    // bytes a U+2000 ends with, without its lead
    };
    for (const std::string& other : kept) {
        SCOPED_TRACE(testing::PrintToString(other));
        EXPECT_EQ(trim_whitespace(other + "a" + other), other + "a" + other);
    }
}

// ---- The clock and the edges ------------------------------------------------------

TEST(CurrentCodes, LinesOtpAndGenerateOtpUseTheClock) {
    // unix_now must agree with the C library clock to within 2 seconds.
    EXPECT_NEAR(static_cast<double>(unix_now()), static_cast<double>(std::time(nullptr)), 2.0);

    // The first line has a leading space and a trailing carriage return, and the third has an
    // empty label, so the helpers must trim and fill in a default name.
    const std::vector<secret> lines = {
        make_secret(" otpauth://totp/Example:alice?secret=" + SHA1_KEY + "\r"),
        make_secret("otpauth://totp/bob?algorithm=SHA256&digits=8&period=45&secret=" + SHA256_KEY),
        make_secret("otpauth://totp/?secret=" + SHA1_KEY),
    };
    // Parsing these lines gives the reference entries that the codes are checked against.
    const std::vector<entry> entries = load_entries(lines);
    ASSERT_EQ(entries.size(), 3u);

    // The two readings bracket the calls. If a step boundary passes while they run, a code may
    // come from either side of it.
    const std::int64_t before = unix_now();
    const auto [codes, names] = linesOTP(lines);
    const auto [one_code, one_name] = generateOTP(view(lines[1]));
    const std::int64_t after = unix_now();

    // Only account names are returned. The issuer "Example" is not part of "alice", and the empty
    // label reads as "Unknown Account".
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "Unknown Account"}));
    EXPECT_EQ(one_name, "bob");
    ASSERT_EQ(codes.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        // Each code must equal the expected code at one of the two bracketing times.
        EXPECT_TRUE(codes[i] == code_at(entries[i], before) || codes[i] == code_at(entries[i], after));
    }
    EXPECT_TRUE(one_code == code_at(entries[1], before) || one_code == code_at(entries[1], after));
}

TEST(BadEntry, TheFirstFaultIsThrownAndItsLineNamesNoSecret) {
    // The lines to load, and the exact text bad_entry_line must give for the first one that fails.
    struct bad_case {
        std::vector<secret> lines;
        std::string line;
    };
    // In the first row the second line fails on digits=0 before the third line, which is not a URI
    // at all, is reached: only the first fault is reported. No expected text includes the key.
    const std::vector<bad_case> table = {
        {{make_secret(alice("secret=" + SHA1_KEY)), make_secret(alice("secret=" + SHA1_KEY + "&digits=0")),
          make_secret("not even a URI")},
         "Error parsing OTPauth URL. Error: digits must be a whole number from 1 to 10"},
        {{make_secret(alice("secret=" + SHA1_KEY)), make_secret(alice("secret=GEZDGNB1"))},
         "Error parsing OTPauth URL. Error: secret is not valid Base32"},
        {{make_secret(" \t\u00A0\r\n")}, "Error parsing OTPauth URL. Error: entry is empty"},
    };
    for (const bad_case& row : table) {
        SCOPED_TRACE(row.line);
        // The unary + turns each capture-less lambda into a plain function pointer. Both then have
        // one type and fit in the same braced list, so load_entries and linesOTP are held to
        // identical error behaviour.
        for (const auto call : {+[](const std::vector<secret>& l) { load_entries(l); },
                                +[](const std::vector<secret>& l) { linesOTP(l); }}) {
            try {
                call(row.lines);
                ADD_FAILURE() << "no fault";
            } catch (const entry_error& fault) {
                // The formatted line carries a fixed prefix and the parser's message, and nothing
                // else.
                EXPECT_EQ(bad_entry_line(fault), row.line);
            }
        }
    }
    // A single line given to generateOTP fails with the same exception type.
    EXPECT_THROW(generateOTP("otpauth://totp/a?secret=GEZDGNB1"), entry_error);
}

// ---- Steam and counters --------------------------------------------------------

// Vectors computed independently (Python's hmac) for the RFC 6238 SHA-1 key.
TEST(Steam, FiveSymbolsFromTheTimeStep) {
    // The steam type, with the issuer taken from the label, gives five-symbol codes.
    const entry steam = parse_entry("otpauth://steam/Steam:alice?secret=" + SHA1_KEY);
    const std::vector<std::pair<std::int64_t, std::string>> table = {
        {59, "PV9M4"}, {1111111109, "PY4YB"}, {1234567890, "VHHQY"}, {2000000000, "9N776"}};
    // At t=59 this is counter 1, the same step as the SHA-1 code 287082 above, shown in the
    // five-symbol form.
    for (const auto& [time, code] : table) EXPECT_EQ(code_at(steam, time), code) << time;
}

TEST(Hotp, ACounterEntryShowsTheCodeOfItsCounterAtAnyTime) {
    // A hotp entry ignores the time given to code_at and uses its stored counter. Counter 3 gives
    // the RFC 4226 value for 3.
    entry e = parse_entry("otpauth://hotp/alice?secret=" + SHA1_KEY + "&counter=3");
    EXPECT_EQ(code_at(e, 59), "969429");
    EXPECT_EQ(code_at(e, 2000000000), "969429");
    // Changing the field alone changes the code, with no reparse needed.
    e.counter = 4;
    EXPECT_EQ(code_at(e, 59), "338314");
}

// ---- Writing entries -----------------------------------------------------------

TEST(EntryUri, ParsesBackToTheSameAccount) {
    // These lines cover an issuer in both label and parameter, an issuer with a colon, an account
    // with colons, plus signs and encoded reserved characters, the largest 64-bit counter, the
    // steam type and an empty label.
    const std::vector<std::string> lines = {
        alice("secret=" + SHA1_KEY),
        "otpauth://totp/ACME%20Co:bob@example.com?secret=" + SHA1_KEY + "&issuer=ACME%20Co",
        "otpauth://totp/x?secret=" + SHA512_KEY + "&algorithm=SHA512&digits=8&period=60&issuer=a%3Ab",
        "otpauth://totp/Bank:a:b+c%20%C3%BC%26%3F%23?secret=" + SHA1_KEY,
        "otpauth://hotp/Site:carol?secret=" + SHA1_KEY + "&counter=18446744073709551615",
        "otpauth://steam/Steam:dave?secret=" + SHA1_KEY,
        "otpauth://totp/?secret=" + SHA1_KEY,
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const entry original = parse_entry(line);
        // entry_uri writes a new line from the parsed fields, and that line is then parsed again.
        const secret uri = entry_uri(original);
        const entry again = parse_entry(view(uri));
        // Every field that shapes the code must survive the round trip, and so must both names.
        EXPECT_TRUE(same_account(original, again));
        EXPECT_EQ(again.account_name, original.account_name);
        EXPECT_EQ(again.issuer, original.issuer);
        EXPECT_EQ(again.algorithm, original.algorithm);
        EXPECT_EQ(again.digits, original.digits);
        EXPECT_EQ(again.period, original.period);
        EXPECT_EQ(again.counter, original.counter);
        // The codes are compared at a fixed time, which covers the key and all parameters at once.
        EXPECT_EQ(code_at(again, 1234567890), code_at(original, 1234567890));
    }
    // A default entry is written back with no algorithm, digits or period parameters, byte for
    // byte as it was read.
    EXPECT_EQ(view(entry_uri(parse_entry(alice("secret=" + SHA1_KEY)))),
              "otpauth://totp/alice?secret=" + SHA1_KEY);
}

TEST(EntryUri, SameAccountMeansSameKeyAndKind) {
    // same_account ignores the account name and the digit count, but a different type (hotp) or a
    // different key makes it false.
    const entry totp = sha1_entry();
    EXPECT_TRUE(same_account(totp, parse_entry("otpauth://totp/other?secret=" + SHA1_KEY + "&digits=8")));
    EXPECT_FALSE(same_account(totp, parse_entry("otpauth://hotp/alice?secret=" + SHA1_KEY)));
    EXPECT_FALSE(same_account(totp, parse_entry(alice("secret=" + SHA256_KEY))));
}

// ---- Store lines ----------------------------------------------------------------

// `n` copies of `text`.
std::string times(std::size_t n, std::string_view text) {
    // Builds long names for the length limits below.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}

// Every line an edit writes reads back, as the store's reader reads it, as the
// account it was made for; otherwise it is refused and the reason says why.
TEST(StoreLine, IsRefusedUnlessItReadsBackAsTheSameAccount) {
    // One attempt to store an entry with the given issuer and account name.
    struct line_case {
        std::string rule;
        std::string issuer, account_name;
        std::string fault;  // empty: accepted
        entry_field field = entry_field::uri;  // what the fault is about
    };
    // Worked sizes: 900 copies encode to 8100 bytes, under the 8192 named in the refusal, while
    // 1000 copies encode to 9000. An issuer of 500 copies is written in both the label and the
    // parameter, so it costs 4500 bytes twice.
    const std::string cjk = "\xE5\xB1\xB1";  // U+5C71, three bytes, nine once percent-encoded
    const std::vector<line_case> table = {
        {"plain names", "ACME Co", "bob@example.com", ""},
        {"issuer with a colon stays in the parameter", "a:b", "carol", ""},
        {"account with a colon", "Bank", "a:b", ""},
        {"account starting with a space keeps it", "Bank", "  dave", ""},
        {"an empty account name reads back as Unknown Account", "Bank", "", ""},
        {"900 CJK characters fit", "", times(900, cjk), ""},
        {"1000 CJK characters take 9000 bytes", "", times(1000, cjk), "more than the 8192", entry_field::length},
        {"a long issuer counts twice, label and parameter", times(500, cjk), "x", "more than the 8192",
         entry_field::length},
        {"a line break in a name", "", "a\nb", "account name can't be stored", entry_field::label},
        {"an escape in an issuer", "x\x1B[2J", "a", "issuer can't be stored", entry_field::issuer},
        {"a colon and a space in the account", "", "a: b", ""},
        {"a space before a colon in the account is lost", "", " a:b", "account name can't be stored",
         entry_field::label},
    };
    for (const line_case& row : table) {
        SCOPED_TRACE(row.rule);
        // The names are set directly on a parsed entry, which reaches values that no parsed line
        // could hold, such as a line break.
        entry e = sha1_entry();
        e.issuer = row.issuer;
        e.account_name = row.account_name;
        try {
            // Whatever store_line_for writes must parse back to the same issuer and account. An
            // empty account reads back as "Unknown Account".
            const secret line = store_line_for(e);
            EXPECT_TRUE(row.fault.empty()) << "accepted";
            const entry again = parse_entry(view(line));
            EXPECT_EQ(again.issuer, row.issuer);
            EXPECT_EQ(again.account_name, row.account_name.empty() ? "Unknown Account" : row.account_name);
        } catch (const entry_error& fault) {
            // For a row meant to be accepted, the search for "<accepted>" cannot succeed, so an
            // unexpected refusal fails and prints its message.
            EXPECT_NE(std::string(fault.what()).find(row.fault.empty() ? "<accepted>" : row.fault),
                      std::string::npos)
                << fault.what();
            EXPECT_EQ(fault.field(), row.field) << fault.what();
            // A refusal must not reveal the key.
            EXPECT_EQ(std::string(fault.what()).find(SHA1_KEY), std::string::npos);
        }
    }

    // Every parameter that tells the code comes back, whatever the kind.
    for (const std::string& line : {"otpauth://hotp/a?secret=" + SHA1_KEY + "&period=60&counter=9",
                                    "otpauth://steam/Steam:a?secret=" + SHA1_KEY + "&period=45",
                                    alice("secret=" + SHA512_KEY + "&algorithm=SHA512&digits=9&period=7")}) {
        // The lines include a hotp line with a period, a steam line with a period, and nine digits
        // with a 7-second period. Each must be storable even though some of these parameters do
        // not affect its codes.
        SCOPED_TRACE(line);
        const entry e = parse_entry(line);
        EXPECT_NO_THROW(store_line_for(e));
    }
}

// A rename changes the label and the issuer parameter, a new counter only the
// counter's value: every other byte of the line stays, parameters we don't
// know included.
TEST(StoreLine, EditsKeepEveryByteTheyDoNotChange) {
    // The same key goes in every row, so each expected line differs from its input only where the
    // edit acts.
    const std::string key = "secret=" + SHA1_KEY;
    struct edit_case {
        std::string rule;
        std::string before;
        // std::function lets rows hold closures of different types, the rename, counter and pin
        // edits, in one table.
        std::function<secret(std::string_view)> edit;
        std::string after;
    };
    // Each helper captures its arguments by value and returns an edit that takes only the line.
    // This keeps the table rows short.
    const auto rename = [](std::string issuer, std::string name) {
        return [=](std::string_view line) { return renamed_line(line, issuer, name); };
    };
    const auto counter = [](std::uint64_t value) {
        return [=](std::string_view line) { return line_with_counter(line, value); };
    };
    const auto pin = [](bool pinned) {
        return [=](std::string_view line) { return line_with_pin(line, pinned); };
    };
    // Parameter names are matched after percent-decoding, so %69ssuer counts as issuer and
    // c%6Funter as counter. They are edited in place, keeping the encoded name. A later duplicate
    // is left alone, and a new parameter goes at the end of the query, before any fragment.
    const std::vector<edit_case> table = {
        {"rename keeps unknown parameters and the whitespace around",
         " otpauth://totp/Old:bob?image=https%3A%2F%2Fx%2Fa.png&" + key + "&issuer=Old&pinned=1\r",
         rename("New Co", "bob smith"),
         " otpauth://totp/New%20Co:bob%20smith?image=https%3A%2F%2Fx%2Fa.png&" + key +
             "&issuer=New%20Co&pinned=1\r"},
        {"rename adds an issuer parameter where there was none", "otpauth://totp/bob?" + key + "&x=1",
         rename("Bank", "bob"), "otpauth://totp/Bank:bob?" + key + "&x=1&issuer=Bank"},
        {"rename to no issuer takes the parameter out", "otpauth://totp/Old:bob?issuer=Old&" + key,
         rename("", "bob"), "otpauth://totp/bob?" + key},
        {"only the first issuer parameter is the issuer, however its name is written",
         "otpauth://totp/bob?" + key + "&%69ssuer=A&issuer=B", rename("C", "bob"),
         "otpauth://totp/C:bob?" + key + "&issuer=C&issuer=B"},
        {"a label where there was none", "otpauth://totp?" + key, rename("", "eve"),
         "otpauth://totp/eve?" + key},
        {"a fragment stays", "otpauth://totp/bob?" + key + "#note", rename("X", "bob"),
         "otpauth://totp/X:bob?" + key + "&issuer=X#note"},
        {"next counter sets only the value", "otpauth://hotp/Site:c?c%6Funter=7&" + key + "&pinned=1",
         counter(8), "otpauth://hotp/Site:c?c%6Funter=8&" + key + "&pinned=1"},
        {"a missing counter is added", "otpauth://hotp/c?" + key + "&image=x", counter(1),
         "otpauth://hotp/c?" + key + "&image=x&counter=1"},
        {"a pin goes at the end of the query", "otpauth://totp/bob?" + key + "&x=1", pin(true),
         "otpauth://totp/bob?" + key + "&x=1&pinned=1"},
        {"a pin goes before a fragment", "otpauth://totp/bob?" + key + "#note", pin(true),
         "otpauth://totp/bob?" + key + "&pinned=1#note"},
        {"an unpin takes the parameter out with its ampersand", "otpauth://totp/bob?pinned=1&" + key + "&x=1",
         pin(false), "otpauth://totp/bob?" + key + "&x=1"},
        {"a repeated pin goes: only the one written is read", "otpauth://totp/bob?" + key + "&pinned=0&pinned=1",
         pin(true), "otpauth://totp/bob?" + key + "&pinned=1"},
        {"an unpin at the end leaves the rest", " otpauth://totp/bob?" + key + "&pinned=1 ", pin(false),
         " otpauth://totp/bob?" + key + " "},
    };
    for (const edit_case& row : table) {
        SCOPED_TRACE(row.rule);
        try {
            // An edit that throws is reported with its message instead of aborting the loop.
            EXPECT_EQ(view(row.edit(row.before)), row.after);
        } catch (const entry_error& fault) {
            ADD_FAILURE() << fault.what();
        }
    }

    // A name that makes the line too long is refused; so is a counter on a time-based line.
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes, twelve percent-encoded
    EXPECT_THROW(renamed_line(alice(key), "", times(700, emoji)), entry_error);
    EXPECT_NO_THROW(renamed_line(alice(key), "", times(600, emoji)));
    // A counter can only be set on a line that counts, so a totp line is refused.
    EXPECT_THROW(line_with_counter(alice(key), 1), entry_error);
    // Both editors refuse text that does not parse as an entry.
    EXPECT_THROW(renamed_line("not an account", "a", "b"), entry_error);
    EXPECT_THROW(line_with_pin("not an account", true), entry_error);
}

// The pin is read only as pinned=1 (other readers ignore it) and written only when set.
TEST(StoreLine, PinnedIsOneParameter) {
    // The key is shared by all rows, so only the pinned parameter varies.
    const std::string key = "secret=" + SHA1_KEY;
    const struct {
        std::string line;
        bool pinned;
    } table[] = {
        {alice(key + "&pinned=1"), true},
        {alice(key + "&pinn%65d=1"), true},
        {alice(key + "&pinned=0"), false},
        {alice(key + "&pinned=yes"), false},
        {alice(key + "&pinned"), false},
        {alice(key + "&pinned=0&pinned=1"), false},
        {alice(key), false},
    };
    // Only the exact value 1 pins, the name is matched after decoding, and the first occurrence
    // decides, so "pinned=0&pinned=1" is not pinned. A written line contains "pinned=1" exactly
    // when the entry is pinned, and reading it back gives the same state.
    for (const auto& row : table) {
        SCOPED_TRACE(row.line);
        const entry e = parse_entry(row.line);
        EXPECT_EQ(e.pinned, row.pinned);
        const secret written = store_line_for(e);
        EXPECT_EQ(view(written).find("pinned=1") != std::string_view::npos, row.pinned);
        EXPECT_EQ(parse_entry(view(written)).pinned, row.pinned);
    }
}

// ---- Searching ------------------------------------------------------------------

TEST(Search, IgnoresCaseAndAccents) {
    // Upper-case letters, accents, ß and the ﬁ ligature test the folding applied to both names and
    // the query.
    entry e = sha1_entry();
    e.issuer = "Stadt Zürich";
    e.account_name = "Bürgeramt Straße ﬁle";
    // The query is folded the same way and looked for as one piece: "amt str" spans the space
    // inside the account name and matches, while "bürgeramt x" and an invalid byte match nothing.
    // ü folds to u, not ue, so "zuerich" fails. An empty query matches everything.
    const std::pair<std::string, bool> table[] = {
        {"", true},           {"burger", true},  {"BÜRGER", true},  {"zurich", true},  {"strasse", true},
        {"file", true},       {"amt str", true}, {"stadt zürich", true}, {"bürgeramt x", false},
        {"zuerich", false},   {"\xFF", false},
    };
    for (const auto& [query, found] : table) EXPECT_EQ(matches_search(e, query), found) << query;
    // Upper case is folded, and a combining accent is dropped just as a precomposed one is.
    EXPECT_EQ(search_form("Ÿ É\u0301"), "y e");
}

TEST(StoreLine, FingerprintsAreEqualExactlyForTheSameAccount) {
    // Equal fingerprints require the same key and the same kind. The name and the digits do not
    // count, matching same_account above.
    const entry totp = sha1_entry();
    const entry renamed = parse_entry("otpauth://totp/Other:x?secret=" + SHA1_KEY + "&digits=8");
    const entry counter = parse_entry("otpauth://hotp/alice?secret=" + SHA1_KEY);
    const entry other_key = parse_entry(alice("secret=" + SHA256_KEY));
    EXPECT_EQ(account_fingerprint(totp), account_fingerprint(renamed));
    EXPECT_NE(account_fingerprint(totp), account_fingerprint(counter));
    EXPECT_NE(account_fingerprint(totp), account_fingerprint(other_key));
}

// ---- The clock ------------------------------------------------------------------

// The stand-in for the kernel's answer, and when that answer puts codes in doubt.
TEST(Clock, StatusStandInAndDoubt) {
    // The text is "synchronised", optionally followed by a colon and a count that the row comments
    // read as microseconds, or it is "unsynchronised". An empty count, a sign, a unit or a
    // different case fails to parse.
    const struct {
        const char* text;
        bool parses;
        bool in_doubt;
    } table[] = {
        {"synchronised", true, false},
        {"synchronised:0", true, false},
        {"synchronised:5000000", true, false},  // five seconds is still fine
        {"synchronised:5000001", true, true},
        {"unsynchronised", true, true},
        {"synchronised:", false, false},
        {"synchronised:-1", false, false},
        {"synchronised:5s", false, false},
        {"Synchronised", false, false},
        {"", false, false},
    };
    // The doubt check is made only for texts that parse. Up to 5000000 the clock is trusted, and
    // from 5000001 on, or when unsynchronised, codes are in doubt.
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        clock_status status;
        EXPECT_EQ(parse_clock_status(row.text, status), row.parses);
        if (row.parses) {
            EXPECT_EQ(clock_in_doubt(status), row.in_doubt);
        }
    }
    // A default-constructed status is not in doubt.
    EXPECT_FALSE(clock_in_doubt(clock_status{}));
}

TEST(Clock, OffsetIsHeldWithinFiveMinutes) {
    // The offset is clamped to the range -300 to 300 seconds. The last value lies far outside 32
    // bits and must still clamp to -300.
    EXPECT_EQ(bounded_time_offset(0), 0);
    EXPECT_EQ(bounded_time_offset(-300), -300);
    EXPECT_EQ(bounded_time_offset(301), 300);
    EXPECT_EQ(bounded_time_offset(-9'000'000'000LL), -300);
}

}  // namespace
}  // namespace velmora
