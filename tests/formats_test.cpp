// Other apps' exports in, the Aegis vault out. The fixtures in
// tests/fixtures/formats/ were made by make_format_fixtures.py from the
// documented formats with Python's cryptography and qrencode; the vault we
// write is opened again by check_aegis_vault.py, an independent reader.
#include "codes/base32.h"
#include "formats/aegis_export.h"
#include "formats/crypto.h"
#include "formats/formats.h"
#include "formats/readers.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

const std::filesystem::path FIXTURES = VELMORA_FORMAT_FIXTURES;

// Reads a whole fixture file. An empty result records a non-fatal failure naming the file, and the
// test goes on with the empty string, so the expectations that use it fail as well.
std::string fixture(const char* name) {
    const std::string bytes = test::read_all(FIXTURES / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// The password is captured by value, so the source outlives its argument. Each call makes a fresh
// secret from it.
password_source given(std::string password) {
    return [password] { return std::optional<secret>(make_secret(password)); };
}
// Stands for a user who gives no password. Encrypted readers are expected to answer it with a
// wrong_password whose message says the file needs its password.
const password_source no_password = [] { return std::optional<secret>(); };

// A password source that fails the test if asked at all.
const password_source never_asked = [] {
    // ADD_FAILURE records the failure without stopping the test. The empty answer lets the reader
    // go on, so its own error can still be checked.
    ADD_FAILURE() << "a password was asked for";
    return std::optional<secret>();
};

// Keys are turned back into Base32 text so they compare as plain strings against
// expected_account::key. A mismatch then prints readable text.
std::string base32(const secret& key) {
    const secret text = base32_encode(view(key));
    return std::string(view(text));
}

// One account as a fixture should yield it. The defaults are SHA1, 6 digits, a 30-second period
// and counter 0, so most constants below only spell out what differs.
struct expected_account {
    otp_kind kind;
    std::string issuer;
    std::string name;
    std::string key;  // Base32
    otp_algorithm algorithm = otp_algorithm::sha1;
    unsigned digits = 6;
    unsigned period = 30;
    std::uint64_t counter = 0;
    std::string note{};
    bool pinned = false;

    // Returns a changed copy, leaving the shared constants untouched. Calls can be chained, as in
    // DENO.noting(...).pinned_to_top().
    expected_account noting(std::string text) const {
        expected_account copy = *this;
        copy.note = std::move(text);
        return copy;
    }
    expected_account pinned_to_top() const {
        expected_account copy = *this;
        copy.pinned = true;
        return copy;
    }
};

// The accounts make_format_fixtures.py writes.
const expected_account DENO{otp_kind::totp, "Deno", "Mason", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"};
// The name holds a non-ASCII character as UTF-8 bytes, to check that names come through byte for
// byte.
const expected_account SPDX{otp_kind::totp, "SPDX", "J\xC3\xA4mes", "JBFHX9CSUMMI2IFV", otp_algorithm::sha256, 7, 20};
const expected_account AIRBNB{otp_kind::totp, "Airbnb", "Elijah", "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U",
                              otp_algorithm::sha512, 8, 50};
// A HOTP account: its period stays at the default, and only the counter 1 is compared for it.
const expected_account ISSUU{otp_kind::hotp, "Issuu", "James", "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA",
                             otp_algorithm::sha1, 6, 30, 1};
// A Steam account with 5 digits. Its period is still compared, since expect_account checks the
// counter only for HOTP.
const expected_account STEAM{otp_kind::steam, "Steam", "Sophia", "ON2GKYLNEBVWK6JAMZXXEIDUMVZXI4ZB",
                             otp_algorithm::sha1, 5};
// As the migration fixtures write them.
const expected_account ISSUU_MIGRATED{otp_kind::hotp, "Issuu", "James", "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA",
                                      otp_algorithm::sha256, 8, 30, 5};
// The same keys as ISSUU and AIRBNB but with the parameters the migration fixtures give them.
// AIRBNB_MIGRATED falls back to all the defaults.
const expected_account AIRBNB_MIGRATED{otp_kind::totp, "Airbnb", "Elijah", "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U"};

// Compares every field of one found account. The counter is checked only for HOTP and the period
// only for the other kinds, so the unused one is never compared. `where` labels any failure
// through SCOPED_TRACE.
void expect_account(const found_account& found, const expected_account& want, const std::string& where) {
    SCOPED_TRACE(where);
    const entry& e = found.account;
    EXPECT_EQ(e.kind, want.kind);
    EXPECT_EQ(e.issuer, want.issuer);
    EXPECT_EQ(e.account_name, want.name);
    EXPECT_EQ(base32(e.key), want.key);
    EXPECT_EQ(e.algorithm, want.algorithm);
    EXPECT_EQ(e.digits, want.digits);
    if (want.kind == otp_kind::hotp) {
        EXPECT_EQ(e.counter, want.counter);
    } else {
        EXPECT_EQ(e.period, want.period);
    }
    EXPECT_EQ(found.note, want.note);
    EXPECT_EQ(e.pinned, want.pinned);
}

void expect_accounts(const found_accounts& found, const std::vector<expected_account>& want) {
    // ASSERT returns from this helper on a count mismatch, so the loop below never indexes past
    // either vector. Accounts are numbered from 1 in the trace.
    ASSERT_EQ(found.accounts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expect_account(found.accounts[i], want[i], "account " + std::to_string(i + 1));
}

// One row of the read table. `skipped` lists the messages for accounts left out, and `parts` the
// index, count and batch id of each migration part. Both default to empty.
struct read_case {
    const char* file;
    const char* password;  // nullptr: the file must not ask for one
    const char* format;
    std::vector<expected_account> accounts;
    std::vector<std::string> skipped{};
    std::vector<migration_part> parts{};
};

// Every fixture read through read_accounts: the format told by content, and
// each account with its parameters and what of it was left out.
TEST(ReadAccounts, EachFormatYieldsItsAccounts) {
    // Rows give the expected accounts in file order, with notes for data that could not be kept.
    // Only the migration rows expect parts.
    const std::vector<read_case> cases = {
        {"aegis_plain.json", nullptr, "Aegis vault",
         {DENO.noting("icon and note not kept"), SPDX, ISSUU, STEAM},
         {"Yandex (Ivan): Yandex codes are not supported"}},
        {"aegis_encrypted.json", "test", "Aegis vault (encrypted)", {DENO, AIRBNB}},
        {"aegis_encrypted_slots.json", "test", "Aegis vault (encrypted)",
         {DENO.noting("groups not kept").pinned_to_top(), SPDX, AIRBNB, ISSUU, STEAM}},
        {"andotp_plain.json", nullptr, "andOTP backup", {DENO.noting("tags and icon not kept"), AIRBNB, ISSUU, STEAM}},
        {"andotp_old_label.json", nullptr, "andOTP backup", {SPDX}},
        {"andotp_encrypted.bin", "test", "andOTP backup (encrypted)",
         {DENO.noting("tags and icon not kept"), AIRBNB, ISSUU, STEAM}},
        {"migration.txt", nullptr, "Google Authenticator export", {DENO, ISSUU_MIGRATED},
         {"Legacy (old@example.com): MD5 codes are not supported"}, {{0, 1, 12345}}},
        {"migration_batch.txt", nullptr, "Google Authenticator export", {DENO, AIRBNB_MIGRATED}, {},
         {{0, 2, -7}, {1, 2, -7}}},
        {"uri_lines.txt", nullptr, "otpauth URIs", {DENO, ISSUU, STEAM}},
        {"qr_otpauth.png", nullptr, "QR code image", {SPDX}},
        {"qr_migration.png", nullptr, "QR code image", {DENO, ISSUU_MIGRATED},
         {"Legacy (old@example.com): MD5 codes are not supported"}, {{0, 1, 12345}}},
        // A slot asking for too much work is passed over; the next one opens the vault.
        {"aegis_slot_costly_then_good.json", "test", "Aegis vault (encrypted)", {DENO}},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.file);
        // Counts how often the reader asks for a password. The source answers with the row's
        // password, or with nothing when the row has none.
        int asked = 0;
        const password_source password = [&] {
            ++asked;
            return c.password ? std::optional<secret>(make_secret(c.password)) : std::nullopt;
        };
        const std::string bytes = fixture(c.file);
        const found_accounts found = read_accounts(bytes, password);
        // An encrypted file must ask exactly once, and a plain one never. This catches both a
        // reader that asks twice and one that asks needlessly.
        EXPECT_EQ(asked, c.password ? 1 : 0);
        EXPECT_EQ(found.format, c.format);
        // detect_format must agree with the format read_accounts reports for the same bytes.
        EXPECT_EQ(detect_format(bytes), c.format);
        expect_accounts(found, c.accounts);
        EXPECT_EQ(found.skipped, c.skipped);
        // ASSERT stops this case on a count mismatch, so the part loop stays in range.
        ASSERT_EQ(found.parts.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(found.parts[i].index, c.parts[i].index);
            EXPECT_EQ(found.parts[i].count, c.parts[i].count);
            EXPECT_EQ(found.parts[i].batch_id, c.parts[i].batch_id);
        }
    }
}

TEST(DetectFormat, TellsFormatsApartByContent) {
    // The filler bytes have no meaning. Only the 4-byte header, a big-endian iteration count,
    // shapes detection, so no decryption takes place.
    std::string andotp_like(100, '\x5a');
    andotp_like.replace(0, 4, std::string("\x00\x02\x22\xE0", 4));  // 140,000 iterations
    std::string huge_iterations = andotp_like;
    // With its top byte at 0x7F the count rises above two billion, far past the 640,000 limit
    // named in the failure test, so detection refuses it.
    huge_iterations[0] = '\x7F';
    // Each row pairs content with the format detect_format must name, and an empty string means
    // none. The near misses check that partial shapes, JSON arrays that are not andOTP, and short
    // or foreign binary data are not claimed.
    const struct {
        std::string bytes;
        const char* format;
    } cases[] = {
        {fixture("aegis_plain.json"), "Aegis vault"},
        {fixture("aegis_encrypted.json"), "Aegis vault (encrypted)"},
        {fixture("andotp_plain.json"), "andOTP backup"},
        {fixture("andotp_encrypted.bin"), "andOTP backup (encrypted)"},
        {fixture("migration.txt"), "Google Authenticator export"},
        {fixture("uri_lines.txt"), "otpauth URIs"},
        {fixture("qr_none.png"), "QR code image"},
        {R"({"services":[],"schemaVersion":4,"servicesEncrypted":"x"})", "2FAS backup (encrypted)"},
        {R"({"services":[],"schemaVersion":4,"servicesEncrypted":""})", "2FAS backup"},
        {R"({"tokenOrder":[],"tokens":[]})", "FreeOTP+ backup"},
        {R"({"encrypted":false,"folders":[],"items":[]})", "Bitwarden export (JSON)"},
        {R"({"encrypted":true,"passwordProtected":true,"data":"x"})", "Bitwarden export (encrypted)"},
        {"folder,favorite,type,name,notes,fields,login_uri,login_username,login_password,login_totp\n",
         "Bitwarden export (CSV)"},
        {R"({"version":1,"entries":[{"id":"x","content":{"uri":"otpauth://totp/a?secret=A"}}]})",
         "Proton Authenticator export"},
        {R"({"version":1,"salt":"c2FsdA==","content":"Y29udGVudA=="})",
         "Proton Authenticator export (password-protected)"},
        {"[]", "andOTP backup"},
        {"\n\n  otpauth://totp/x?secret=JBFHX9CSUMMI2IFV\n", "otpauth URIs"},
        {"OTPAUTH-MIGRATION://offline?data=", "Google Authenticator export"},
        {"otpauth-migration://offline?data=\notpauth://totp/x?secret=JBFHX9CSUMMI2IFV\n", "otpauth URIs"},
        // Near misses.
        {R"({"version":1,"entries":[{"type":"totp"}]})", ""},  // an Aegis database alone
        {R"({"header":{}})", ""},
        {R"({"salt":"c2FsdA==","content":"Y29udGVudA=="})", ""},
        {"{}", ""},
        {"[1,2]", ""},
        {"[{\"secret\":\"A\"}]", ""},
        {R"(["name","login_totp"])", ""},  // JSON is never read as CSV
        {"hello\n", ""},
        {"notes\notpauth://totp/x?secret=JBFHX9CSUMMI2IFV\n", ""},
        {"", ""},
        {andotp_like, "andOTP backup (encrypted)"},
        {huge_iterations, ""},
        {andotp_like.substr(0, 43), ""},
        {std::string("%PDF-1.4\n\x00\x01\x02\x03", 13) + std::string(60, '\xAB'), ""},
    };
    for (const auto& c : cases) {
        // Only the first 60 bytes of the input are printed, which keeps failures on large fixtures
        // readable.
        EXPECT_EQ(detect_format(c.bytes), c.format) << c.bytes.substr(0, 60);
    }
}

using reader = std::function<found_accounts(std::string_view, const password_source&)>;
// Tells the format by content, as a user's import does.
const reader any_format = read_accounts;
reader named(std::string_view format) {
    // Skips detection and forces one format. The captured string_view points at the string
    // literals passed below, which live for the whole program.
    return [format](std::string_view bytes, const password_source& password) { return read_as(format, bytes, password); };
}
const reader aegis = named("Aegis vault");
const reader aegis_encrypted = named("Aegis vault (encrypted)");
const reader andotp_encrypted = named("andOTP backup (encrypted)");
// Parses the bytes as a single migration URI. The password source is ignored.
const reader migration = [](std::string_view bytes, const password_source&) { return read_migration_uri(bytes); };

// One input that must fail. `read` picks the entry point, and `message` is matched as a substring
// of what().
struct failure_case {
    const char* rule;
    std::string bytes;
    reader read;
    password_source password;
    bool wrong_password;  // else a format_error that is not wrong_password
    const char* message;  // a part of what() that must be there
};

std::string flip_last_byte(std::string bytes) {
    // Flips the lowest bit of the last byte. The input must not be empty, since back() needs at
    // least one byte.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    return bytes;
}

// Base64-encodes a raw payload and percent-escapes '+', '/' and '=' so they survive as a URI
// query. For example, the bytes 08 01 encode to "CAE=", which is written as "CAE%3D".
std::string migration_of(std::string_view payload) {
    const std::string b64 = base64_encode({reinterpret_cast<const unsigned char*>(payload.data()), payload.size()});
    std::string encoded;
    for (const char c : b64) encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return "otpauth-migration://offline?data=" + encoded;
}

// Each failure throws the one error the caller expects, and a wrong password
// is never confused with damage the password had nothing to do with.
TEST(ReadAccounts, FailuresSayWhatWentWrong) {
    const std::string slots = fixture("aegis_encrypted_slots.json");
    const std::string andotp_file = fixture("andotp_encrypted.bin");
    // The header's iteration count is set to zero while the rest of the file stays valid, so only
    // the range check can fail.
    std::string zero_iterations = andotp_file;
    zero_iterations.replace(0, 4, std::string(4, '\0'));
    std::string iterations_over = andotp_file;  // 640,001: four times andOTP's own 160,000, and one
    iterations_over.replace(0, 4, std::string("\x00\x09\xC4\x01", 4));
    std::string iterations_huge = andotp_file;  // 10,000,000
    iterations_huge.replace(0, 4, std::string("\x00\x98\x96\x80", 4));
    // FreeOTP+ tokens that are lists of numbers: 2.1 million values in all, no list above 100,000.
    std::string many_values = R"({"tokens":[)";
    // Builds 21 lists of 100,000 zeros each, 2.1 million values in all. No single list passes the
    // 100,000-entry cap, so only the total-value limit of 2,000,000 can fire.
    for (int i = 0; i < 21; ++i) {
        many_values += i ? ",[0" : "[0";
        for (int j = 1; j < 100000; ++j) many_values += ",0";
        many_values += "]";
    }
    many_values += "]}";
    // One valid andOTP entry followed by 100,000 empty objects, 100,001 entries in all. The
    // list-size limit must fire before any empty entry is judged.
    std::string many_entries = R"([{"secret":"JBSWY3DPEHPK3PXP","type":"TOTP","label":"a","algorithm":"SHA1","digits":6})";
    for (int i = 0; i < 100000; ++i) many_entries += ",{}";
    many_entries += "]";

    // Each row names one rule. Rows with never_asked also prove that the refusal comes before any
    // password request, which matters for the costly-slot and iteration rows.
    const std::vector<failure_case> cases = {
        {"aegis: wrong password", slots, any_format, given("wrong"), true, "doesn't open this Aegis vault"},
        {"aegis: no password given", slots, any_format, no_password, true, "needs its password"},
        {"aegis: damaged database tag", fixture("aegis_bad_db_tag.json"), any_format, given("test"), false,
         "the database is damaged"},
        {"aegis: database version 4", fixture("aegis_db_version_4.json"), any_format, given("test"), false,
         "database version 4 is not one we read"},
        {"aegis: database not JSON", fixture("aegis_db_not_json.json"), any_format, given("test"), false,
         "the database is not valid JSON"},
        {"aegis: only a biometric slot", fixture("aegis_biometric_only.json"), any_format, never_asked, false,
         "no password slot"},
        {"aegis: scrypt n beyond 2^20", fixture("aegis_scrypt_n_too_large.json"), any_format, never_asked, false,
         "key slot 1 asks for scrypt n=2097152, r=8, p=1, more work than Velmora allows"},
        {"aegis: a slot asking for 6 times Aegis's work is refused before a password is asked",
         fixture("aegis_slot_costly.json"), any_format, never_asked, false,
         "key slot 1 asks for scrypt n=65536, r=8, p=3, more work than Velmora allows (at most 4 times Aegis's own "
         "n=32768, r=8, p=1)"},
        {"aegis: no more than four password slots are tried", fixture("aegis_slots_five.json"), any_format,
         given("test"), true, "key slot 5 was not tried: Velmora tries at most 4 password slots"},
        {"aegis: vault version 2", fixture("aegis_version_2.json"), any_format, never_asked, false,
         "version 2 is not one we read"},
        {"aegis: truncated", slots.substr(0, slots.size() / 2), aegis_encrypted, never_asked, false, "not valid JSON"},
        {"aegis: truncated, told by content", slots.substr(0, slots.size() / 2), any_format, never_asked, false,
         "damaged or cut short"},
        {"json nested far deeper than any export", std::string(200000, '[') + std::string(200000, ']'), any_format,
         never_asked, false, "damaged or cut short"},
        {"aegis: a header nonce of the wrong length", R"({"version":1,"header":{"slots":[],"params":{"nonce":"00","tag":"00"}},"db":"@"})",
         aegis_encrypted, never_asked, false, "Aegis vault: the header params: \"nonce\" has the wrong length"},
        {"aegis: entry without info", R"({"version":1,"header":{},"db":{"version":1,"entries":[{"type":"totp","name":"a"}]}})",
         aegis, never_asked, false, "entry 1: \"info\" is missing"},
        {"andotp: wrong password", andotp_file, any_format, given("wrong"), true, "doesn't open this andOTP backup"},
        {"andotp: damaged tag", flip_last_byte(andotp_file), any_format, given("test"), true, "or the backup is damaged"},
        {"andotp: no password given", andotp_file, any_format, no_password, true, "needs its password"},
        {"andotp: truncated below its header", andotp_file.substr(0, 43), andotp_encrypted, never_asked, false,
         "truncated"},
        {"andotp: zero iterations", zero_iterations, andotp_encrypted, never_asked, false,
         "iteration count is out of range"},
        {"andotp: more than 4 times andOTP's iterations, refused before a password is asked", iterations_over,
         any_format, never_asked, false,
         "it asks for 640001 PBKDF2 iterations, more work than Velmora allows (at most 640000, 4 times andOTP's "
         "own 160000)"},
        {"andotp: ten million iterations", iterations_huge, any_format, never_asked, false,
         "it asks for 10000000 PBKDF2 iterations"},
        {"json: more values than any export, however they nest", many_values, any_format, never_asked, false,
         "the file holds more than 2000000 JSON values"},
        {"json: a list of more than 100,000 entries", many_entries, any_format, never_asked, false,
         "more than 100000 entries"},
        {"migration: no data", "otpauth-migration://offline?other=1", migration, never_asked, false, "no data parameter"},
        {"migration: other host", "otpauth-migration://online?data=AA", migration, never_asked, false,
         "otpauth-migration://offline?"},
        {"migration: broken escape", "otpauth-migration://offline?data=CgA%2", migration, never_asked, false,
         "malformed %-escape"},
        {"migration: not base64", "otpauth-migration://offline?data=Cg$A", migration, never_asked, false, "not base64"},
        {"migration: field longer than the data", migration_of("\x0a\x05\x0a\x01"), migration, never_asked, false,
         "longer than what is left"},
        {"migration: groups", migration_of("\x0b\x0c"), migration, never_asked, false, "groups"},
        {"migration: eleven-byte number", migration_of(std::string(10, '\x80') + "\x01"), migration, never_asked,
         false, "larger than 64 bits"},
        {"migration: number cut short", migration_of("\x10\x80"), migration, never_asked, false, "ends inside a number"},
        {"migration: wrong wire type", migration_of("\x08\x01"), migration, never_asked, false, "wrong wire type"},
        {"migration: index beyond the batch", migration_of("\x18\x02\x20\x02"), migration, never_asked, false,
         "batch index"},
        {"uri lines: a bad line names its number", "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV\n\nhttps://x\n",
         any_format, never_asked, false, "line 3: not an otpauth URI"},
        {"uri lines: a bad migration line", "otpauth-migration://offline?data=Cg$A\n", any_format, never_asked, false,
         "line 1: migration URI: the data parameter is not base64"},
        {"qr: an image without codes", fixture("qr_none.png"), any_format, never_asked, false,
         "no QR code found in the image"},
        {"qr: codes that aren't otpauth", fixture("qr_not_otpauth.png"), any_format, never_asked, false,
         "no QR code in the image holds an otpauth URI"},
        {"qr: a damaged image", fixture("qr_otpauth.png").substr(0, 60), any_format, never_asked, false, "image"},
        {"unknown: text", "hello\n", any_format, never_asked, false, "not a format Velmora reads"},
        {"unknown: JSON of no known shape", R"({"accounts":[]})", any_format, never_asked, false,
         "not a format Velmora reads"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The wrong_password handler comes first, so a wrong_password that is also a format_error
        // still lands in its own branch. Any other exception type leaves the test and fails it.
        try {
            c.read(c.bytes, c.password);
            ADD_FAILURE() << "no error";
        } catch (const wrong_password& e) {
            EXPECT_TRUE(c.wrong_password) << e.what();
            // Messages are matched by substring, so the wording around the checked part may change
            // freely.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const format_error& e) {
            EXPECT_FALSE(c.wrong_password) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A bad line's error names the line and the fault, never the line's text,
// which holds a key.
TEST(ReadUriLines, ErrorsNeverQuoteTheLine) {
    // Each line fails differently: a secret that is not Base32, digits out of range, and an
    // unknown type. Each holds text the error must not repeat.
    const char* lines[] = {
        "otpauth://totp/Bank:me?secret=KEYKEYKEY1!&issuer=Bank\n",
        "otpauth://totp/Bank:me?secret=JBFHX9CSUMMI2IFV&digits=99\n",
        "otpauth://sotp/Bank:me?secret=JBFHX9CSUMMI2IFV\n",
    };
    for (const char* text : lines) {
        try {
            read_as("otpauth URIs", std::string("otpauth://totp/a?secret=JBFHX9CSUMMI2IFV\n") + text, never_asked);
            ADD_FAILURE() << "no error for " << text;
        } catch (const format_error& e) {
            const std::string message = e.what();
            EXPECT_TRUE(message.starts_with("line 2: ")) << message;
            EXPECT_EQ(message.find("Bank"), std::string::npos) << message;
            EXPECT_EQ(message.find("KEYKEY"), std::string::npos) << message;
            // "JBSWY3DP" also appears on the valid first line, so quoting either line fails this
            // check.
            EXPECT_EQ(message.find("JBSWY3DP"), std::string::npos) << message;
        }
    }
}

// Google's labels: "issuer:account" in the name, the issuer field winning when set.
TEST(ReadMigrationUri, SplitsNamesAsGoogleWritesThem) {
    // Writes a protobuf length-delimited field. The tag byte is the field number times 8 plus wire
    // type 2; field 1 gives 0x0A. The length is a single byte, so values must stay under 128
    // bytes.
    auto bytes_field = [](char number, std::string_view value) {
        return std::string(1, static_cast<char>(number << 3 | 2)) + static_cast<char>(value.size()) + std::string(value);
    };
    const struct {
        const char* name;
        const char* issuer;
        const char* want_issuer;
        const char* want_account;
    } cases[] = {
        {"Shop:alice", "", "Shop", "alice"},
        {"Shop: alice", "Shop", "Shop", "alice"},
        {"Other:alice", "Shop", "Shop", "Other:alice"},
        {"alice", "Shop", "Shop", "alice"},
        {"alice", "", "", "alice"},
        {"", "", "", "Unknown Account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The account message holds the key in field 1, the name in field 2 and the issuer in
        // field 3. It is then wrapped as field 1 of the payload.
        const std::string account = bytes_field(1, "key!") + bytes_field(2, c.name) + bytes_field(3, c.issuer) +
                                    "\x30\x02";  // TOTP
        const found_accounts found = read_migration_uri(migration_of(bytes_field(1, account)));
        ASSERT_EQ(found.accounts.size(), 1u);
        EXPECT_EQ(found.accounts[0].account.issuer, c.want_issuer);
        EXPECT_EQ(found.accounts[0].account.account_name, c.want_account);
    }
}

TEST(Crypto, KnownVectors) {
    auto span_of = [](std::string_view s) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    // Hex of the derived key, so each known vector compares as one string.
    auto hex = [](const secret& s) { return hex_encode({bytes(s), s.size()}); };
    // RFC 7914 section 12, the second vector.
    EXPECT_EQ(hex(scrypt("password", span_of("NaCl"), 1024, 8, 16, 64)),
              "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
              "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
    // RFC 6070, two iterations.
    EXPECT_EQ(hex(pbkdf2_sha1("password", span_of("salt"), 2, 20)), "ea600e44311f192490414fa62d3027f05da0c066");
    // RFC 7914 section 11, PBKDF2-HMAC-SHA-256 with one iteration.
    EXPECT_EQ(hex(pbkdf2_sha256("passwd", span_of("salt"), 1, 16)), "554dd37fe6a9693b2cee02541a3cf978");
}

TEST(Crypto, ScryptRefusesParametersOutOfRange) {
    const std::string salt = "salt";
    const std::span<const unsigned char> s(reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
    const struct {
        std::uint64_t n, r, p;
    } cases[] = {{0, 8, 1}, {1, 8, 1}, {1000, 8, 1}, {1 << 21, 1, 1}, {1 << 20, 8, 1}, {2, 0, 1}, {2, 1, 0},
                 {2, 1025, 1}, {2, 32, 33}, {2, std::uint64_t{1} << 62, std::uint64_t{1} << 62}};
    for (const auto& c : cases) {
        EXPECT_THROW(scrypt("pw", s, c.n, c.r, c.p, 32), format_error) << c.n << " " << c.r << " " << c.p;
    }
}

TEST(Crypto, GcmOpensWhatItSealedAndRefusesAnyChange) {
    const secret key = make_secret(std::string(32, 'k'));
    const std::string nonce(12, 'n');
    const std::span<const unsigned char> n(reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size());
    std::array<unsigned char, 16> tag{};
    // The tag is written through the out-parameter and later passed back to open with the
    // ciphertext.
    std::string sealed = aes256_gcm_seal(key, n, "attack at dawn", tag);
    auto open = [&] {
        return aes256_gcm_open(key, n, {reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()}, tag);
    };
    EXPECT_EQ(view(open()), "attack at dawn");
    sealed[0] ^= 1;
    EXPECT_THROW(open(), wrong_password);
    // Each change is undone before the next, so every refusal is caused by one flipped bit alone:
    // first in the ciphertext, then in the tag.
    sealed[0] ^= 1;
    tag[15] ^= 1;
    EXPECT_THROW(open(), wrong_password);
}

// Covers each kind and algorithm, a pinned account, a HOTP counter at the largest signed 64-bit
// value, an issuer holding a colon and a quote, and an empty label.
std::vector<entry> export_accounts() {
    std::vector<entry> accounts;
    for (const char* line : {
             "otpauth://totp/Deno:Mason?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&pinned=1",
             "otpauth://totp/SPDX:J%C3%A4mes?secret=JBFHX9CSUMMI2IFV&algorithm=SHA256&digits=7&period=20",
             "otpauth://totp/Airbnb:Elijah?secret=MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U&algorithm=SHA512&digits=8",
             "otpauth://hotp/Issuu:James?secret=KRUGKIDROVUWG2ZAMJZG653OEBTG66BA&counter=9223372036854775807",
             "otpauth://steam/Steam:Sophia?secret=ON2GKYLNEBVWK6JAMZXXEIDUMVZXI4ZB",
             "otpauth://totp/a%3Ab?secret=JBFHX9CSUMMI2IFV&issuer=Two%3AColons%22",
             "otpauth://totp/?secret=JBFHX9CSUMMI2IFV",
         }) {
        accounts.push_back(parse_entry(line));
    }
    return accounts;
}

void expect_same(const entry& got, const entry& want) {
    // Period and counter are compared for every kind here, so the writer must carry the unused one
    // through unchanged as well.
    EXPECT_TRUE(same_account(got, want));
    EXPECT_EQ(got.issuer, want.issuer);
    EXPECT_EQ(got.account_name, want.account_name);
    EXPECT_EQ(got.algorithm, want.algorithm);
    EXPECT_EQ(got.digits, want.digits);
    EXPECT_EQ(got.period, want.period);
    EXPECT_EQ(got.counter, want.counter);
    EXPECT_EQ(got.pinned, want.pinned);
}

// What we write, we read back unchanged.
TEST(AegisVault, RoundTrip) {
    const std::vector<entry> accounts = export_accounts();
    // The password holds a non-ASCII character as UTF-8, so password bytes must be used the same
    // way when writing and reading.
    const aegis_export out = aegis_vault(accounts, "p\xC3\xA4ssword");
    EXPECT_TRUE(out.skipped.empty());
    const found_accounts found = read_accounts(out.vault, given("p\xC3\xA4ssword"));
    EXPECT_EQ(found.format, "Aegis vault (encrypted)");
    EXPECT_TRUE(found.skipped.empty());
    ASSERT_EQ(found.accounts.size(), accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(found.accounts[i].account, accounts[i]);
        EXPECT_EQ(found.accounts[i].note, "");
    }
    // A password differing by a single character must be refused as wrong_password and not read as
    // damage.
    EXPECT_THROW(read_accounts(out.vault, given("password")), wrong_password);
    // A vault with no accounts is still valid and reads back as an empty list.
    EXPECT_EQ(read_accounts(aegis_vault({}, "x").vault, given("x")).accounts.size(), 0u);
}

// Aegis keeps a counter in a signed 64-bit number: an account whose counter is
// beyond it is left out and named, the rest written.
TEST(AegisVault, LeavesOutCountersAegisCantKeep) {
    std::vector<entry> accounts;
    // The counters are 2^63, 2^63-1 and 2^64-1. Only the middle one fits a signed 64-bit number.
    for (const char* line : {
             "otpauth://hotp/Big:one?secret=JBFHX9CSUMMI2IFV&counter=9223372036854775808",
             "otpauth://hotp/Fits:two?secret=JBFHX9CSUMMI2IFV&counter=9223372036854775807",
             "otpauth://hotp/Biggest:three?secret=JBFHX9CSUMMI2IFV&counter=18446744073709551615",
         }) {
        accounts.push_back(parse_entry(line));
    }
    const aegis_export out = aegis_vault(accounts, "x");
    // Skipped messages follow the input order and name the issuer and account, never the key.
    EXPECT_EQ(out.skipped, (std::vector<std::string>{
                               "Big (one): its counter is beyond the largest Aegis keeps (9223372036854775807)",
                               "Biggest (three): its counter is beyond the largest Aegis keeps (9223372036854775807)"}));
    const found_accounts found = read_accounts(out.vault, given("x"));
    ASSERT_EQ(found.accounts.size(), 1u);
    // The single account written is the middle input, index 1.
    expect_same(found.accounts[0].account, accounts[1]);
}

// Runs a shell command and returns its standard output. If popen fails, the result is empty, which
// makes the JSON parse below throw. A nonzero exit status is recorded as a failure, but the output
// is still returned.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// The fixture supplies `dir`, a temporary folder for the exported file.
struct AegisVaultFile : test::TempFolder {};

// Another implementation of the documented format opens what we write and
// finds the fields Aegis itself writes.
TEST_F(AegisVaultFile, OpensWithAnIndependentReader) {
    const std::vector<entry> accounts = export_accounts();
    const std::filesystem::path file = dir / "export.json";
    test::write_all(file, aegis_vault(accounts, "p\xC3\xA4ssword").vault);
    // The path and password are wrapped in single quotes, so the shell passes each one as a single
    // argument, spaces and non-ASCII bytes included.
    const std::string out = run(std::string(VELMORA_PYTHON) + " " + VELMORA_AEGIS_CHECK + " '" + file.string() +
                                "' 'p\xC3\xA4ssword'");
    // The checker prints the decrypted database as JSON. The parse throws if it printed anything
    // else.
    const nlohmann::json db = nlohmann::json::parse(out);

    EXPECT_EQ(db["version"], 3);
    EXPECT_EQ(db["groups"], nlohmann::json::array());
    // These slot values are the n=32768, r=8, p=1 the failure test calls Aegis's own.
    EXPECT_EQ(db["slot"], (nlohmann::json{{"n", 32768}, {"r", 8}, {"p", 1}, {"repaired", true}, {"is_backup", false}}));
    const nlohmann::json& entries = db["entries"];
    ASSERT_EQ(entries.size(), accounts.size());
    std::set<std::string> uuids;
    // Indexed by enum value, which relies on otp_kind ordering totp, hotp, steam and otp_algorithm
    // ordering SHA1, SHA256, SHA512.
    const char* types[] = {"totp", "hotp", "steam"};
    const char* algorithms[] = {"SHA1", "SHA256", "SHA512"};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(i);
        const entry& want = accounts[i];
        const nlohmann::json& e = entries[i];
        EXPECT_EQ(e["type"], types[static_cast<int>(want.kind)]);
        EXPECT_EQ(e["name"], want.account_name);
        EXPECT_EQ(e["issuer"], want.issuer);
        EXPECT_EQ(e["info"]["secret"], base32(want.key));
        EXPECT_EQ(e["info"]["algo"], algorithms[static_cast<int>(want.algorithm)]);
        EXPECT_EQ(e["info"]["digits"], want.digits);
        EXPECT_EQ(e["favorite"], want.pinned);
        if (want.kind == otp_kind::hotp) {
            // As in expect_account, the counter is compared only for HOTP entries and the period
            // only for the others.
            EXPECT_EQ(e["info"]["counter"], want.counter);
        } else {
            EXPECT_EQ(e["info"]["period"], want.period);
        }
        const std::string uuid = e["uuid"];
        EXPECT_EQ(uuid.size(), 36u);
        // A 36-character text with '4' at index 14 is the version-4 UUID layout. The set then
        // catches any two entries sharing a UUID.
        EXPECT_EQ(uuid[14], '4') << uuid;
        uuids.insert(uuid);
    }
    EXPECT_EQ(uuids.size(), accounts.size());
}

}  // namespace
}  // namespace velmora
