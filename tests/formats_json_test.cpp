// The readers of 2FAS, FreeOTP+, Bitwarden and Proton Authenticator exports,
// against small files made from each app's layout by
// tests/fixtures/make_json_fixtures.py (2FAS's encryption by Python's
// `cryptography`), and the ways such files are refused.
#include "codes/base32.h"
#include "formats/readers.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using test::read_all;

// The folder that fixture() joins each file name onto; every fixture file these tests read lives
// here.
const std::filesystem::path FIXTURES = VELMORA_JSON_FIXTURES;

// The fixture script's keys, in Base32.
constexpr std::string_view KEY_A = "JBFHX9CSUMMI2IFV";
// KEY_A has 16 Base32 characters (10 bytes) and KEY_B and KEY_C have 32 (20 bytes). Both byte
// counts are multiples of 5, so the encoder's output has no padding. That matters because accounts
// are checked by re-encoding their key and comparing the text.
constexpr std::string_view KEY_B = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr std::string_view KEY_C = "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA";
// The wrong-password case below differs from this only in the first letter's case, so the 2FAS
// reader must treat the password as case-sensitive.
constexpr std::string_view TWOFAS_PASSWORD = "correct horse";

using reader = std::function<found_accounts(std::string_view)>;

// Makes a source that hands out a fresh secret on every ask. It captures the view rather than a
// copy, so the text must outlive the source; every caller here passes a literal or one of the
// constants above.
password_source giving(std::string_view password) {
    return [password] { return std::optional<secret>(make_secret(password)); };
}

// The reader of `format`, whatever the bytes' content would tell.
reader named(std::string_view format, std::string_view password = {}) {
    // read_as is told the format by name instead of detecting it. This lets the refusal tests send
    // a reader bytes that detection would not attribute to it, so each reader's own checks are
    // reached.
    return [format, password](std::string_view bytes) { return read_as(format, bytes, giving(password)); };
}

// Any format, told by content, with the 2FAS fixtures' password.
const reader any_format = [](std::string_view bytes) { return read_accounts(bytes, giving(TWOFAS_PASSWORD)); };
// The plain 2FAS reader, given no password, used on bytes that carry no encrypted services.
const reader twofas = named("2FAS backup");
// Builds a reader per password, so the refusal tests can try passwords other than the fixtures'
// one.
reader twofas_encrypted_with(std::string_view password) { return named("2FAS backup (encrypted)", password); }
const reader twofas_encrypted = twofas_encrypted_with(TWOFAS_PASSWORD);
const reader freeotp_plus = named("FreeOTP+ backup");
const reader bitwarden_json = named("Bitwarden export (JSON)");
const reader bitwarden_csv = named("Bitwarden export (CSV)");
const reader proton = named("Proton Authenticator export");

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function. A missing file
// therefore carries on as empty bytes and fails again in the checks that follow.
std::string fixture(const char* name) {
    std::string bytes = read_all(FIXTURES / name);
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

// One account as the table expects it. The defaults are SHA1, 6 digits, a 30-second period,
// counter 0 and no note, so a row such as {totp, "Mail", "bob", KEY_C} states only what differs.
struct expected_account {
    otp_kind kind;
    std::string issuer;
    std::string account;
    // Compared against the account's key re-encoded to Base32, so this must be the encoder's exact
    // text.
    std::string_view key;  // Base32
    otp_algorithm algorithm = otp_algorithm::sha1;
    unsigned digits = 6;
    unsigned period = 30;
    // Only the HOTP rows set it (7, 3 and 5 below); every other row leaves it 0.
    std::uint64_t counter = 0;
    // Matched with EXPECT_EQ, not as a substring, so an empty note here means the reader must
    // attach no note at all.
    std::string note = {};  // exactly
};

// Short aliases that keep each table row on one or two lines.
constexpr auto totp = otp_kind::totp;
constexpr auto hotp = otp_kind::hotp;
constexpr auto steam = otp_kind::steam;
constexpr auto sha1 = otp_algorithm::sha1;
constexpr auto sha256 = otp_algorithm::sha256;
constexpr auto sha512 = otp_algorithm::sha512;

// Each format and variant: the accounts in order with every parameter, and a
// piece of each skipped entry's reason.
TEST(ForeignExports, ReadsEveryAccountAndParameter) {
    struct format_case {
        const char* file;
        reader read;
        std::string format;
        std::vector<expected_account> accounts;
        // Matched in order: the i-th skip reason must contain the i-th string, and the two lists
        // must be the same length.
        std::vector<std::string> skipped;  // each line contains this
    };
    // Shared by the plain and the encrypted v4 fixture, so decrypting must give exactly the
    // accounts, notes and skips the plain file gives.
    const std::vector<expected_account> twofas_v4 = {
        // Listed second in the file but at position 0.
        {totp, "GitHub", "alice@example.com", KEY_A, sha1, 6, 30, 0, "icon and group not kept"},
        {hotp, "Shop", "bob", KEY_B, sha256, 8, 30, 7, "badge colour not kept"},
        {steam, "Steam", "gamer", KEY_C, sha1, 5, 30},
        {totp, "My bank", "carol", KEY_A, sha512, 7, 60, 0, "original issuer not kept"},
    };
    // Reasons take the shape "issuer (account): fault", naming the entry without quoting its
    // secret.
    const std::vector<std::string> twofas_v4_skipped = {"Odd (dave): its algorithm is not SHA1",
                                                        "Broken (erin): secret is not valid Base32"};
    // Also the expected result of the encrypted file without a reference, so both files must carry
    // the same two accounts.
    const std::vector<expected_account> twofas_v3 = {
        {totp, "Example", "alice", KEY_B, sha1, 6, 30, 0, "icon not kept"},
        {totp, "Mail", "bob", KEY_C},
    };
    const std::vector<format_case> table = {
        {"twofas-v4.2fas", any_format, "2FAS backup", twofas_v4, twofas_v4_skipped},
        {"twofas-v3.2fas", any_format, "2FAS backup", twofas_v3, {}},
        {"twofas-v4-encrypted.2fas", any_format, "2FAS backup (encrypted)", twofas_v4, twofas_v4_skipped},
        {"twofas-v4-encrypted-no-reference.2fas", any_format, "2FAS backup (encrypted)", twofas_v3, {}},
        {"freeotp-plus.json",
         any_format,
         "FreeOTP+ backup",
         {
             // tokenOrder's order, then the token it leaves out.
             {totp, "GitHub", "alice", KEY_A, sha1, 6, 30, 0, "icon and category not kept"},
             {hotp, "Shop", "bob", KEY_B, sha256, 8, 30, 3},
             {steam, "Steam", "gamer", KEY_C, sha1, 5, 30},
             {totp, "New", "renamed", KEY_A, sha512, 6, 60},
             {totp, "", "unlisted", KEY_B},
         },
         {"Hash (md5): its algorithm is not SHA1"}},
        {"bitwarden.json",
         any_format,
         "Bitwarden export (JSON)",
         {
             {totp, "GitHub", "alice", KEY_A, sha1, 6, 30, 0,
              "password, website addresses, notes, favourite and folder not kept"},
             {totp, "Mail", "bob@example.com", KEY_B},
             {steam, "Steam", "gamer", KEY_C, sha1, 5, 30},
             // A URI without names takes the item's name as issuer.
             {hotp, "Shop", "Unknown Account", KEY_B, sha256, 8, 30, 5},
         },
         {"Broken (erin): secret is not valid Base32"}},
        {"bitwarden.csv",
         any_format,
         "Bitwarden export (CSV)",
         {
             {totp, "GitHub", "alice", KEY_A, sha1, 6, 30, 0, "password, website addresses, notes, favourite and folder not kept"},
             {totp, "The \"Mail\"", "bob", KEY_B},
             {steam, "Steam", "gamer", KEY_C, sha1, 5, 30},
         },
         {}},
        {"proton.json",
         any_format,
         "Proton Authenticator export",
         {
             {totp, "GitHub", "alice", KEY_A, sha256, 8, 15, 0, "note not kept"},
             {steam, "Steam", "gamer", KEY_C, sha1, 5, 30},
             {totp, "", "bob", KEY_B},
         },
         {"odd: its entry type is not Totp or Steam"}},
    };
    for (const format_case& row : table) {
        SCOPED_TRACE(row.file);
        const std::string bytes = fixture(row.file);
        const found_accounts found = row.read(bytes);
        EXPECT_EQ(found.format, row.format);
        EXPECT_EQ(detect_format(bytes), row.format);
        // ASSERT, so a wrong count stops this row before the loop indexes past the end of
        // found.accounts.
        ASSERT_EQ(found.accounts.size(), row.accounts.size());
        for (std::size_t i = 0; i < row.accounts.size(); ++i) {
            SCOPED_TRACE(i);
            const entry& got = found.accounts[i].account;
            const expected_account& want = row.accounts[i];
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.issuer, want.issuer);
            EXPECT_EQ(got.account_name, want.account);
            // Compares the re-encoded text, so keys written differently still match if their bytes
            // agree; the CSV test's spaced key "JBSW Y3DP EHPK 3PXP" is one such case.
            EXPECT_EQ(view(base32_encode(view(got.key))), want.key);
            EXPECT_EQ(got.algorithm, want.algorithm);
            EXPECT_EQ(got.digits, want.digits);
            EXPECT_EQ(got.period, want.period);
            EXPECT_EQ(got.counter, want.counter);
            EXPECT_EQ(found.accounts[i].note, want.note);
        }
        ASSERT_EQ(found.skipped.size(), row.skipped.size());
        for (std::size_t i = 0; i < row.skipped.size(); ++i) {
            EXPECT_NE(found.skipped[i].find(row.skipped[i]), std::string::npos) << found.skipped[i];
            // A reason names the fault, never the key's text.
            for (const std::string_view key : {KEY_A, KEY_B, KEY_C, std::string_view("not base32!"),
                                               std::string_view("not a key!")}) {
                // A skip reason must quote none of the three keys, nor either of the two other
                // strings listed, so it can be shown to the user without revealing secret text.
                EXPECT_EQ(found.skipped[i].find(key), std::string::npos) << found.skipped[i];
            }
        }
    }
}

// Files refused as a whole, with the exception a caller tells apart (a wrong
// password is asked again; anything else ends the import) and a piece of its
// message.
TEST(ForeignExports, RefusesDamagedEncryptedAndUnknownFiles) {
    // The two refusal kinds map one-to-one onto the two exception types caught in the loop below.
    enum class refusal { format, password };
    struct refusal_case {
        const char* name;
        std::function<found_accounts()> read;
        refusal expected;
        std::string message;
    };
    // The fixture is read inside the closure, so a missing file is reported under the row's
    // SCOPED_TRACE rather than while the table is built.
    const auto with_password = [](const char* file, std::string_view password) {
        return [file, password] { return twofas_encrypted_with(password)(fixture(file)); };
    };
    // Keeps the first half of the file; a 1000-byte file becomes its first 500 bytes. This cuts
    // the JSON mid-way, which every such row expects to be "not valid JSON".
    const auto half_of = [](const char* file, reader read) {
        return [file, read] {
            const std::string bytes = fixture(file);
            // The view points into `bytes`, which lives until the reader returns, so the reader
            // must not keep the view.
            return read(std::string_view(bytes).substr(0, bytes.size() / 2));
        };
    };
    // The std::string is captured by value, so a literal or fixture copy lives as long as the
    // closure does.
    const auto text = [](std::string bytes, reader read) { return [bytes, read] { return read(bytes); }; };
    const std::vector<refusal_case> table = {
        {"2FAS, wrong password", with_password("twofas-v4-encrypted.2fas", "Correct horse"), refusal::password,
         "doesn't open"},
        {"2FAS without reference, wrong password", with_password("twofas-v4-encrypted-no-reference.2fas", "x"),
         refusal::password, "doesn't open"},
        {"2FAS, no password given",
         [] {
             // A source that returns an empty optional means no password was given. It must raise
             // wrong_password, the kind a caller answers by asking again, and not format_error.
             return read_as("2FAS backup (encrypted)", fixture("twofas-v4-encrypted.2fas"),
                            [] { return std::optional<secret>(); });
         },
         refusal::password, "no password"},
        // The reference opens, so the password is right: the services are damaged.
        {"2FAS, damaged tag", with_password("twofas-v4-encrypted-damaged.2fas", TWOFAS_PASSWORD), refusal::format,
         "damaged"},
        {"2FAS, unsupported schema version", text(fixture("twofas-v5.2fas"), twofas), refusal::format,
         "schema version 5 is not supported"},
        {"2FAS, no schema version", text(R"({"services":[]})", twofas), refusal::format, "no schemaVersion"},
        {"2FAS, servicesEncrypted of two parts",
         text(R"({"schemaVersion":4,"services":[],"servicesEncrypted":"AAAA:AAAA"})", twofas_encrypted), refusal::format,
         "data:salt:iv"},
        {"2FAS, a 16-byte IV",
         text(R"({"schemaVersion":4,"services":[],"servicesEncrypted":"AAAAAAAAAAAAAAAAAAAAAA==:AAAA:AAAAAAAAAAAAAAAAAAAAAA=="})",
              twofas_encrypted),
         refusal::format, "wrong size"},
        {"2FAS, truncated", half_of("twofas-v4-encrypted.2fas", twofas), refusal::format, "not valid JSON"},
        {"FreeOTP+, truncated", half_of("freeotp-plus.json", freeotp_plus), refusal::format, "not valid JSON"},
        {"FreeOTP+, tokens not a list", text(R"({"tokens":{},"tokenOrder":[]})", freeotp_plus), refusal::format,
         "tokens"},
        {"Bitwarden JSON, truncated", half_of("bitwarden.json", bitwarden_json), refusal::format, "not valid JSON"},
        {"Bitwarden JSON, encrypted", text(fixture("bitwarden-encrypted.json"), bitwarden_json), refusal::format,
         "unencrypted"},
        {"Bitwarden JSON, account-restricted",
         text(R"({"encrypted":true,"encKeyValidation_DO_NOT_EDIT":"2.x","items":[]})", bitwarden_json),
         refusal::format, "unencrypted"},
        {"Bitwarden CSV, cut short inside a quoted field",
         [] {
             const std::string bytes = fixture("bitwarden.csv");
             // Ends the text just before the first "said", leaving a quoted field open. If the
             // fixture had no "said", find would return npos, the whole file would be read, and
             // the row would fail with "was read".
             return bitwarden_csv(std::string_view(bytes).substr(0, bytes.find("said")));
         },
         refusal::format, "a quote never closes on line 2"},
        {"Bitwarden CSV, no login_totp column", text("name,login_username\r\nGitHub,alice\r\n", bitwarden_csv),
         refusal::format, "login_totp"},
        {"Bitwarden CSV, a quote inside an unquoted field", text("name,login_totp\r\nGit\"Hub,X\r\n", bitwarden_csv),
         refusal::format, "quote inside an unquoted field on line 2"},
        {"Bitwarden CSV, text after a closing quote", text("name,login_totp\r\n\"Git\"Hub,X\r\n", bitwarden_csv),
         refusal::format, "after a closing quote"},
        {"Proton, truncated", half_of("proton.json", proton), refusal::format, "not valid JSON"},
        {"Proton, password-protected", text(fixture("proton-encrypted.json"), proton), refusal::format,
         "without a password"},
        {"Proton, version 2", text(R"({"version":2,"entries":[]})", proton), refusal::format, "only version 1"},
        {"not JSON at all", text("otpauth://totp/a?secret=JBFHX9CSUMMI2IFV", proton), refusal::format,
         "not valid JSON"},
    };
    for (const refusal_case& row : table) {
        SCOPED_TRACE(row.name);
        try {
            row.read();
            // Reached only when the read returned normally, because every row here expects a
            // refusal.
            ADD_FAILURE() << "was read";
        } catch (const wrong_password& fault) {
            EXPECT_EQ(row.expected, refusal::password) << fault.what();
            EXPECT_NE(std::string(fault.what()).find(row.message), std::string::npos) << fault.what();
        } catch (const format_error& fault) {
            EXPECT_EQ(row.expected, refusal::format) << fault.what();
            EXPECT_NE(std::string(fault.what()).find(row.message), std::string::npos) << fault.what();
        }
    }
}

// The source is consulted only when the file is encrypted, and then exactly once per read.
TEST(ForeignExports, AsksForAPasswordOnceAndOnlyForAnEncryptedFile) {
    int asked = 0;
    // Counts its calls through a captured reference, so the checks below can see how many times
    // the reader asked.
    const password_source counting = [&asked] {
        ++asked;
        return std::optional<secret>(make_secret(TWOFAS_PASSWORD));
    };
    read_accounts(fixture("twofas-v4.2fas"), counting);
    // The plain v4 file is detected as unencrypted, so reading it must not call the source at all.
    EXPECT_EQ(asked, 0);
    read_accounts(fixture("twofas-v4-encrypted.2fas"), counting);
    EXPECT_EQ(asked, 1);
    // An empty std::function as the source must end in wrong_password, the same exception a
    // declined prompt gives.
    EXPECT_THROW(read_accounts(fixture("twofas-v4-encrypted.2fas"), password_source{}), wrong_password);
}

// The CSV reader on its own: RFC 4180 quoting, both line endings, a
// byte-order mark, and records that don't match the header.
TEST(ForeignExports, BitwardenCsvFollowsRfc4180) {
    struct csv_case {
        const char* name;
        std::string csv;
        std::vector<std::string> issuers;  // of the accounts read, in order
        std::string skipped = {};          // a piece of the one skipped record's reason
    };
    // Held as std::string so the rows below can build their text with operator+.
    const std::string key(KEY_A);
    // In the first row, the quoted field "a, ""b""" reads as a, "b", and the notes field keeps its
    // CRLF inside quotes without ending the record. In the short-record row, a 2-field line is
    // skipped while B is still read, so one bad record does not refuse the file.
    const std::vector<csv_case> table = {
        {"comma, doubled quote and line break inside quotes",
         "name,notes,login_username,login_totp\r\n\"a, \"\"b\"\"\",\"x\r\ny\",u," + key + "\r\n", {"a, \"b\""}},
        {"line feeds alone, no line break at the end", "name,login_username,login_totp\nA,u," + key + "\nB,u," + key,
         {"A", "B"}},
        {"byte-order mark and empty lines", "\xEF\xBB\xBFname,login_username,login_totp\r\n\r\nA,u," + key + "\r\n\r\n",
         {"A"}},
        {"empty quoted fields", "name,login_username,login_totp\r\n\"\",\"\",\"" + key + "\"\r\n", {""}},
        {"a quoted Base32 key with spaces", "name,login_username,login_totp\r\nA,u,\"JBSW Y3DP EHPK 3PXP\"\r\n", {"A"}},
        {"a record short of the header", "name,login_username,login_totp\r\nA,u\r\nB,u," + key + "\r\n", {"B"},
         "line 2 has 2 fields where the header has 3"},
        {"a record past the header", "name,login_username,login_totp\r\nA,u," + key + ",extra\r\n", {}, "has 4 fields"},
        {"a header alone", "name,login_username,login_totp\r\n", {}},
    };
    for (const csv_case& row : table) {
        SCOPED_TRACE(row.name);
        const found_accounts found = bitwarden_csv(row.csv);
        std::vector<std::string> issuers;
        // Only issuers are compared here, since ForeignExports.ReadsEveryAccountAndParameter
        // already checks the CSV reader's other fields.
        for (const found_account& account : found.accounts) issuers.push_back(account.account.issuer);
        EXPECT_EQ(issuers, row.issuers);
        // Either no skip or exactly one, depending on whether the row names a reason.
        ASSERT_EQ(found.skipped.size(), row.skipped.empty() ? 0u : 1u);
        if (!row.skipped.empty()) {
            EXPECT_NE(found.skipped[0].find(row.skipped), std::string::npos) << found.skipped[0];
        }
    }
}

}  // namespace
}  // namespace velmora
