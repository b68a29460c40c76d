// The base every library stands on: UTF-8 checks, the byte encodings and locked memory.
#include "base/encodings.h"
#include "base/kdf.h"
#include "base/locked_memory.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;

TEST(Utf8, AcceptsWellFormedAndRejectsEveryMalformedKind) {
    // Texts whose characters take one to four bytes each, and the empty string.
    for (const char* good : {"", "ascii", "\xC3\xA9", "\xE2\x82\xAC", "\xEF\xBF\xBF", "\xF0\x9F\x94\x91",
                             "\xF4\x8F\xBF\xBF"}) {
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    }
    const std::vector<std::pair<std::string, const char*>> bad = {
        {"\x80", "stray continuation byte"},
        {"\xC0\x80", "overlong two-byte form"},
        {"\xC1\xBF", "overlong two-byte form"},
        {"\xE0\x80\x80", "overlong three-byte form"},
        {"\xF0\x80\x80\x80", "overlong four-byte form"},
        {"\xED\xA0\x80", "surrogate"},
        {"\xF4\x90\x80\x80", "above U+10FFFF"},
        {"\xF5\x80\x80\x80", "invalid lead byte"},
        {"\xE2\x82", "sequence cut short"},
        {"\xE2\x28\xA1", "bad continuation byte"},
    };
    // Each malformed sequence fails alone and again between ASCII, so the check holds mid-text,
    // not only at a text's start or end.
    for (const auto& [text, rule] : bad) {
        EXPECT_FALSE(is_valid_utf8(text)) << rule;
        EXPECT_FALSE(is_valid_utf8("ok" + text + "ok")) << rule;
    }
    // Each bad spot becomes the same three-byte replacement. C3 followed by '(' is one, and '(' is
    // kept. The cut-short E2 82 at the end becomes two, one per byte.
    EXPECT_EQ(repair_utf8("a\xC3(b\xE2\x82"), "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Base64url, RoundTripsEveryLengthModuloThree) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"\xFB\xFF", "-_8="},  // the url-safe letters where standard base64 has + and /
    };
    // Inputs of 0 to 4 bytes cover every remainder modulo 3, so encodings with two, one and no
    // padding characters are each tried both ways.
    for (const auto& [plain, encoded] : cases) {
        const std::vector<unsigned char> raw(plain.begin(), plain.end());
        EXPECT_EQ(base64url_encode(raw), encoded);
        EXPECT_EQ(base64url_decode(encoded), raw);
    }
}

TEST(Base64url, RejectsAnythingButCanonicalPaddedText) {
    const std::vector<std::pair<std::string, const char*>> bad = {
        {"Zg", "padding missing"},
        {"Zm9vY", "length not a multiple of four"},
        {"+/8=", "standard alphabet"},
        {"Zg=a", "padding before the end"},
        {"Z===", "three padding characters"},
        {"====", "only padding"},
        {"Zh==", "non-zero unused bits"},
        {"Zm9v\n", "line break"},
        {"Zm 9", "space"},
    };
    for (const auto& [text, rule] : bad) {
        // Each text must throw encoding_error rather than be decoded loosely.
        EXPECT_THROW(base64url_decode(text), encoding_error) << rule;
    }
}

TEST(Base64, DecodesStrictlyWithOrWithoutPadding) {
    const struct {
        const char* text;
        const char* decoded;  // nullptr: refused
    } base64_cases[] = {
        {"", ""}, {"Zg==", "f"}, {"Zg", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"+/+/", "\xfb\xff\xbf"},
        {"Zh==", nullptr},    // bits left over in the last character
        {"Zg=", nullptr},     // padding that doesn't complete the block
        {"Zg===", nullptr}, {"Z", nullptr}, {"Zm9v=", nullptr}, {"Zm=9", nullptr}, {"Zm9v\n", nullptr},
        {"-_-_", nullptr},    // base64url's alphabet
    };
    for (const auto& c : base64_cases) {
        if (c.decoded) {
            EXPECT_EQ(view(base64_decode(c.text)), c.decoded) << c.text;
        } else {
            EXPECT_THROW(base64_decode(c.text), encoding_error) << c.text;
        }
    }
    // All 256 byte values in order, so every value passes through each encoder.
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
        return s;
    }();
    const std::span<const unsigned char> all_bytes(reinterpret_cast<const unsigned char*>(all.data()), all.size());
    // Prefixes of 0 to 4 bytes reach every tail length that base64_encode handles.
    for (std::size_t length = 0; length <= 4; ++length) {
        EXPECT_EQ(view(base64_decode(base64_encode(all_bytes.first(length)))), all.substr(0, length));
    }
    EXPECT_EQ(view(base64_decode(base64_encode(all_bytes))), all);
    EXPECT_EQ(view(hex_decode(hex_encode(all_bytes))), all);
    // hex_decode accepts either letter case.
    EXPECT_EQ(view(hex_decode("00aBfF")), std::string("\x00\xab\xff", 3));
    // An odd length, a non-hex digit, a 0x prefix and a leading space are each refused.
    for (const char* bad : {"0", "0g", "0x00", " 00"}) EXPECT_THROW(hex_decode(bad), encoding_error) << bad;
}

// RFC 6070 (HMAC-SHA-1) and RFC 7914 section 11 (HMAC-SHA-256).
TEST(Pbkdf2, MatchesThePublishedVectors) {
    const auto salt = [](std::string_view s) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    const auto hex = [](const secret& s) {
        return hex_encode({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
    };
    EXPECT_EQ(hex(pbkdf2(pbkdf2_hash::sha1, "password", salt("salt"), 4096, 20)),
              "4b007901b765489abead49d926f721d065a429c1");
    EXPECT_EQ(hex(pbkdf2(pbkdf2_hash::sha256, "passwd", salt("salt"), 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // Zero iterations is refused with crypto_error instead of returning a key.
    EXPECT_THROW(pbkdf2(pbkdf2_hash::sha256, "p", salt("salt"), 0, 32), crypto_error);
}

namespace velmora {
namespace {

// A field of /proc/self/status in kB, e.g. VmLck.
long status_kb(const std::string& field) {
    // Returns -1 when the field is absent. std::stol skips the spaces after the colon and stops at
    // the " kB" unit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
    // smaps gives each mapping a "low-high perms ..." header followed by field lines. The colon
    // test takes only headers, whose first colon sits in the device field after the first space,
    // so a field name that reads like hex is never taken as a range. `inside` stays set until the
    // next header, so the VmFlags line returned belongs to the mapping holding `address`.
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= low && at < high;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return "";
}

}  // namespace

// The key and the payload get pages of their own, locked against swapping
// and left out of core dumps; unmapping unlocks exactly those pages.
TEST(LockedMemory, PagesOfTheirOwnLockedAndLeftOutOfCoreDumps) {
#if defined(__SANITIZE_ADDRESS__)
    // Under that sanitizer the VmLck checks below could not hold.
    GTEST_SKIP() << "AddressSanitizer makes mlock do nothing";
#endif
    const long page = sysconf(_SC_PAGESIZE);
    const long before = status_kb("VmLck");
    // unlocked_buffer_count counts buffers that could not be locked. While it stays at this value
    // every lock succeeded, and VmLck can be checked exactly.
    const std::size_t failures = unlocked_buffer_count();
    {
        locked_secret key(32, 'k');
        // Page+1 bytes need two pages and the 32-byte key one, so with 4096-byte pages VmLck rises
        // by 12 kB.
        locked_secret payload(static_cast<std::size_t>(page) + 1, 'p');
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(key.data()) % page, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(payload.data()) % page, 0u);
        // " dd" in VmFlags marks a mapping left out of core dumps, and " lo" a locked one.
        EXPECT_NE(mapping_flags(key.data()).find(" dd"), std::string::npos) << mapping_flags(key.data());
        if (unlocked_buffer_count() == failures) {  // RLIMIT_MEMLOCK allowed it
            EXPECT_EQ(status_kb("VmLck"), before + 3 * page / 1024);
            EXPECT_NE(mapping_flags(payload.data()).find(" lo"), std::string::npos);
        }
        // Clearing and then shrinking frees the key's single page, while the payload's two pages
        // stay locked.
        key.clear();
        key.shrink_to_fit();  // one buffer going leaves the other locked
        if (unlocked_buffer_count() == failures) {
            EXPECT_EQ(status_kb("VmLck"), before + 2 * page / 1024);
        }
    }
    // Leaving the scope unmaps the payload too, so the locked total is back where it started.
    EXPECT_EQ(status_kb("VmLck"), before);
}

}  // namespace velmora
