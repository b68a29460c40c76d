// Icon packs read from zip files made by fixtures/make_icon_packs.py with
// Python's zipfile: the good ones whole, the bad ones refused for what is wrong.
#include "icons/icon_pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Reads a fixture pack whole from the VELMORA_ICON_PACKS folder; if the file can't be opened the
// test is marked failed but goes on, with whatever bytes the stream gave.
std::string fixture(const std::string& name) {
    // Binary mode, so the zip's bytes reach the reader unchanged, with no newline translation.
    std::ifstream file(std::string(VELMORA_ICON_PACKS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(SafePackPath, OnlyPathsThatStayInThePacksFolder) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"icons/1_Primary/GitHub.svg", true},
        {"GitHub.png", true},
        {"icons/..hidden/a.png", true},  // dots inside a name are a name
        {"", false},
        {"/etc/passwd", false},          // absolute
        {"../a.png", false},             // up
        {"icons/../../a.png", false},    // up, from inside
        {"icons/..", false},
        {"./a.png", false},              // "." parts: two names for one file
        {"icons//a.png", false},         // an empty part
        {"icons/", false},               // a folder, not a file
        {"..\\a.png", false},            // a backslash, a separator elsewhere
        {"C:/a.png", false},             // a drive
        {std::string("a\0b", 3), false},
        {std::string(2000, 'a'), false},
    };
    // The path is printed with any failed case so the case can be found; each path is checked on
    // its own and one failure doesn't stop the rest.
    for (const auto& [path, safe] : cases) EXPECT_EQ(safe_pack_path(path), safe) << path;
}

TEST(IconPack, AGoodPackIsReadWholeDeflatedOrStored) {
    for (const char* name : {"good.zip", "good-stored.zip"}) {
        SCOPED_TRACE(name);
        // Both fixtures must give the same result, so the way an entry is compressed must never
        // show in what is read.
        const icon_pack pack = read_icon_pack(fixture(name));
        EXPECT_EQ(pack.uuid, "5b6a1f3e-8f0c-4c71-9d4a-2f1e0c7a9b11");
        EXPECT_EQ(pack.name, "Test Icons");
        EXPECT_EQ(pack.version, 3);
        ASSERT_EQ(pack.icons.size(), 3u);
        EXPECT_EQ(pack.icons[0].filename, "icons/1_Primary/GitHub.png");
        EXPECT_EQ(pack.icons[0].category, "Development");
        EXPECT_EQ(pack.icons[0].issuers, std::vector<std::string>{"GitHub"});
        // These eight bytes are the standard PNG signature, so the icon's bytes are the file's
        // own, not re-encoded or cut.
        EXPECT_EQ(pack.icons[0].bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(pack.icons[1].issuers, (std::vector<std::string>{"Google", "Alphabet Inc."}));
        EXPECT_EQ(pack.icons[1].bytes.substr(0, 4), "<svg");
        EXPECT_EQ(pack.icons[2].category, "");  // null: none
        EXPECT_TRUE(pack.icons[2].issuers.empty());
    }
}

TEST(IconPack, RefusesWhatIsBrokenTooLargeOrLeavesItsFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not-a-zip", "not a zip"},
        {"no-pack-json", "no pack.json"},
        {"pack-json-not-json", "not JSON"},
        {"pack-json-a-list", "not a JSON object"},
        {"pack-json-too-deep", "too deep"},
        {"icons-not-a-list", "\"icons\" is of the wrong kind"},
        {"issuer-not-a-list", "\"issuer\" is of the wrong kind"},
        {"no-filename", "lacks \"filename\""},
        {"no-uuid", "lacks \"uuid\""},
        {"uuid-with-a-slash", "not a UUID"},
        {"version-a-text", "\"version\" is of the wrong kind"},
        {"listed-file-missing", "lacks a file it lists"},
        {"listed-file-goes-up", "leaves the pack's folder"},
        {"listed-file-absolute", "leaves the pack's folder"},
        {"listed-file-dot-inside", "leaves the pack's folder"},
        {"entry-goes-up", "leaves its folder"},
        {"entry-absolute", "leaves its folder"},
        {"entry-backslash", "leaves its folder"},
        {"entry-too-large", "larger than 16 MiB"},
        {"too-many-entries", "more than 10000 files"},
    };
    // Each broken pack must throw icon_pack_error whose message contains the expected words; the
    // check is a substring match, so wording around them may change.
    for (const auto& [name, said] : cases) {
        SCOPED_TRACE(name);
        try {
            read_icon_pack(fixture(name + ".zip"));
            // Reached only when reading did not throw; any exception other than icon_pack_error
            // escapes and fails the test.
            ADD_FAILURE() << "read";
        } catch (const icon_pack_error& e) {
            EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
        }
    }
}

TEST(IconPack, AZipLargerThanTheBoundIsRefusedUnread) {
    // One byte over the bound, and all 'P', which is not a zip: the size message rather than "not
    // a zip" shows the size is checked before any parsing.
    const std::string huge(MAX_PACK_BYTES + 1, 'P');
    EXPECT_THROW(
        {
            try {
                read_icon_pack(huge);
            } catch (const icon_pack_error& e) {
                // The exact text is compared, so the stated limit in the message must stay in step
                // with MAX_PACK_BYTES.
                EXPECT_STREQ(e.what(), "the icon pack is larger than 64 MiB");
                // Rethrown so EXPECT_THROW sees the exception; swallowing it here would make
                // EXPECT_THROW fail.
                throw;
            }
        },
        icon_pack_error);
}

TEST(IconPack, EveryCutOfAGoodPackIsRefusedOrRead) {
    // A pack cut short anywhere either reads (the cut fell in what is unused) or throws icon_pack_error.
    const std::string good = fixture("good.zip");
    // Lengths 0, 7, 14 and so on up to just under the full size; the whole file is never tried
    // here, and any crash or other exception type fails the test.
    for (std::size_t length = 0; length < good.size(); length += 7) {
        try {
            // A prefix taken through string_view, without copying the fixture's bytes for each
            // cut.
            read_icon_pack(std::string_view(good).substr(0, length));
        } catch (const icon_pack_error&) {
        }
    }
}
