#include "base/encodings.h"
#include "store/fernet.h"
#include "store/files.h"
#include "store/store.h"
#include "base/utf8.h"
#include "tests/fault_of.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <openssl/hmac.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::read_all;
using velmora::test::write_all;

namespace {

std::string hex(std::string_view s) {
    std::string out;
    for (const unsigned char c : s) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}

std::string str(const secret& s) { return std::string(view(s)); }
std::string str(const locked_secret& s) { return std::string(view(s)); }

std::vector<std::string> strs(const std::vector<secret>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(str(l));
    return out;
}

using TempDir = test::TempFolder;

constexpr std::array<unsigned char, SALT_SIZE> COUNTING_SALT = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

// Expected values from Python's hashlib.pbkdf2_hmac('sha256', password, salt, 100000, 32).
TEST(DeriveKey, MatchesAnIndependentPbkdf2) {
    EXPECT_EQ(hex(view(derive_key("correct horse", COUNTING_SALT))),
              "57f2c2f0739748d516419b062a884666323c583ea4ae165504a81f7b53c62a09");
    EXPECT_EQ(hex(view(derive_key("p\xC3\xA4ssw\xC3\xB6rd", COUNTING_SALT))),
              "b6b9a7d7879a26a7ad99c592249c145952ca50ec9fefae618844337989ef6a53");
    EXPECT_EQ(hex(view(derive_key("", std::array<unsigned char, SALT_SIZE>{}))),
              "6ee86febb06531c5d2a4b2c83d34ea22364298c185656fdd12150276743e0d4d");
}

// The published Fernet test vector: "hello" sealed in 1985, which still opens.
TEST(Fernet, OpensThePublishedTokenWhateverItsAge) {
    const std::vector<unsigned char> raw = base64url_decode("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    const secret key(raw.begin(), raw.end());
    const std::string token =
        "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
    EXPECT_EQ(str(fernet_open(view(key), token)), "hello");
}

TEST(Fernet, SealedTokensCarryVersionTimestampAndWholeBlocks) {
    const locked_secret key_bytes = derive_key("pw", COUNTING_SALT);
    const std::string_view key = view(key_bytes);
    struct Case {
        std::string payload;
        std::size_t token_bytes;  // before base64url encoding
    };
    for (const Case& c : {Case{"", 73}, Case{"x", 73}, Case{std::string(15, 'a'), 73},
                          Case{std::string(16, 'a'), 89}, Case{std::string(17, 'a'), 89}}) {
        const std::string token = fernet_seal(key, c.payload, 499162800);
        const std::vector<unsigned char> raw = base64url_decode(token);
        ASSERT_EQ(raw.size(), c.token_bytes) << c.payload.size();
        EXPECT_EQ(raw[0], 0x80);
        EXPECT_EQ(std::vector<unsigned char>(raw.begin() + 1, raw.begin() + 9),
                  (std::vector<unsigned char>{0, 0, 0, 0, 0x1d, 0xc0, 0x9e, 0xb0}));
        EXPECT_EQ(str(fernet_open(key, token)), c.payload);
    }
}

TEST(Store, SealThenUnsealReturnsThePayloadByteForByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "pw"},
        {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP\n", "pw"},
        {"A\r\n\r\nB\n\n", "correct horse"},
        {std::string("\xFF\xFE not UTF-8 \x00", 15), "pw"},
        {std::string(4000, 'z'), "p\xC3\xA4ssw\xC3\xB6rd"},
        {"entries", ""},  // the empty password is a password
    };
    for (const auto& [payload, password] : cases) {
        const std::string file = seal_store(payload, password);
        EXPECT_EQ(str(unseal_store(file, password)), payload);
        EXPECT_THROW(unseal_store(file, password + "x"), store_error);
    }
}

TEST(Store, EmptyPayloadMakesTheSmallestStore) {
    const std::string file = seal_store("", "pw");
    EXPECT_EQ(file.size(), 116u);  // 16 salt + 100 characters of base64url
    EXPECT_EQ(file.find_first_of("\r\n", SALT_SIZE), std::string::npos);
    EXPECT_TRUE(split_lines(view(unseal_store(file, "pw"))).empty());
}

TEST(Store, SealingTwiceGivesDifferentFilesThatBothOpen) {
    const std::string a = seal_store("same", "pw");
    const std::string b = seal_store("same", "pw");
    EXPECT_NE(a.substr(0, SALT_SIZE), b.substr(0, SALT_SIZE));
    EXPECT_NE(a.substr(SALT_SIZE), b.substr(SALT_SIZE));
    EXPECT_EQ(str(unseal_store(a, "pw")), "same");
    EXPECT_EQ(str(unseal_store(b, "pw")), "same");
}

TEST(Store, OldTimestampsNeverExpire) {
    for (const std::uint64_t when : {std::uint64_t{0}, std::uint64_t{1000000000}}) {
        const locked_secret key_bytes = derive_key("pw", COUNTING_SALT);
        const std::string_view key = view(key_bytes);
        const std::string file =
            std::string(COUNTING_SALT.begin(), COUNTING_SALT.end()) + fernet_seal(key, "old entries", when);
        EXPECT_EQ(str(unseal_store(file, "pw")), "old entries");
    }
}

TEST(SplitLines, CutsAtLineFeedsAndDropsOnlyEmptyPieces) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"\n\n\n", {}},
        {"A\n\nB\n", {"A", "B"}},
        {"A\r\n\r\nB", {"A\r", "\r", "B"}},
        {"  A  \n\tB", {"  A  ", "\tB"}},
        {"B\nA\nB", {"B", "A", "B"}},
        {"caf\xC3\xA9\n\xF0\x9F\x94\x91", {"caf\xC3\xA9", "\xF0\x9F\x94\x91"}},
    };
    for (const auto& [payload, lines] : cases) {
        EXPECT_EQ(strs(split_lines(payload)), lines) << payload;
    }
    EXPECT_THROW(split_lines("good\n\xC3(bad"), store_error);
}

// Every store file that doesn't open fails with its kind, read from disk. A
// file that is no store at all is damaged, and says so before any key is
// derived: no password opens it. A signature that doesn't match can't be told
// from a wrong password. Bad content under a valid signature is damaged. The
// tokens below are signed with the right key where needed, so each case
// reaches the check it names.
TEST_F(TempDir, EveryFileThatDoesNotOpenFailsWithItsKind) {
    const std::string password = "pw";
    const std::string salt(COUNTING_SALT.begin(), COUNTING_SALT.end());
    const locked_secret key_bytes = derive_key(password, COUNTING_SALT);
    const std::string_view key = view(key_bytes);
    const std::string good_token = fernet_seal(key, "sixteen bytes!!!", 0);
    const std::vector<unsigned char> good_raw = base64url_decode(good_token);

    // Re-signs raw token bytes (all but the old HMAC) so only the targeted field is wrong.
    auto signed_token = [&](std::vector<unsigned char> body) {
        unsigned char mac[32];
        unsigned int mac_len = 0;
        HMAC(EVP_sha256(), bytes(key_bytes), 16, body.data(), body.size(), mac, &mac_len);
        body.insert(body.end(), mac, mac + mac_len);
        return salt + base64url_encode(body);
    };
    std::vector<unsigned char> body(good_raw.begin(), good_raw.end() - 32);

    std::vector<unsigned char> bad_version = body;
    bad_version[0] = 0x81;
    std::vector<unsigned char> partial_block = body;
    partial_block.pop_back();
    std::vector<unsigned char> no_blocks(body.begin(), body.begin() + 25);
    // A block whose plaintext ends in an impossible padding byte, under a valid HMAC.
    std::vector<unsigned char> bad_padding(body.begin(), body.begin() + 25);
    {
        unsigned char block[16] = {};
        block[15] = 0x11;
        unsigned char out[32];
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, bytes(key_bytes) + 16, body.data() + 9);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out, &n, block, 16);
        EVP_CIPHER_CTX_free(ctx);
        bad_padding.insert(bad_padding.end(), out, out + 16);
    }
    std::string flipped_cipher = salt + good_token;
    flipped_cipher[SALT_SIZE + 40] = flipped_cipher[SALT_SIZE + 40] == 'A' ? 'B' : 'A';
    std::string flipped_mac = salt + good_token;
    flipped_mac[flipped_mac.size() - 4] = flipped_mac[flipped_mac.size() - 4] == 'A' ? 'B' : 'A';

    struct row {
        const char* rule;
        std::string file;
        const char* kind;
        const char* detail;  // part of what it says
        bool before_key;     // refused by its form alone (check_store_form)
    };
    const row table[] = {
        {"empty file", "", "damaged", "it is empty", true},
        {"shorter than a salt", salt.substr(0, 10), "damaged", "too short to hold a salt and a token", true},
        {"salt alone", salt, "damaged", "holds no token", true},
        {"token not base64url", salt + "!", "damaged", "its token is not base64url", true},
        {"line break after the token", salt + good_token + "\n", "damaged", "not base64url", true},
        {"token cut short", salt + good_token.substr(0, good_token.size() - 4), "damaged",
         "not a whole number of blocks", true},
        {"too short for the fixed fields", salt + base64url_encode(std::vector<unsigned char>(72, 0x80)), "damaged",
         "too short for the fixed fields", true},
        {"version byte not 0x80", signed_token(bad_version), "damaged", "version byte is 0x81, not 0x80", true},
        {"ciphertext not whole blocks", signed_token(partial_block), "damaged", "not a whole number of blocks", true},
        {"no ciphertext at all", signed_token(no_blocks), "damaged", "too short for the fixed fields", true},
        {"padding wrong under a valid signature", signed_token(bad_padding), "damaged", "padding", false},
        {"content not UTF-8 under a valid signature", salt + fernet_seal(key, "ok\n\xFF\xFE\n", 0), "damaged",
         "not UTF-8", false},
        {"ciphertext altered", flipped_cipher, "wrong-password", "", false},
        {"signature altered", flipped_mac, "wrong-password", "", false},
        {"another salt", std::string(SALT_SIZE, '\0') + good_token, "wrong-password", "", false},
        {"sealed under another password", seal_store("sixteen bytes!!!", "other"), "wrong-password", "", false},
    };
    const fs::path store = dir / "codes.txt.encrypted";
    for (const row& r : table) {
        SCOPED_TRACE(r.rule);
        write_all(store, r.file);
        try {
            decrypt_to_lines(store, password);
            ADD_FAILURE() << "opened";
        } catch (const store_error& e) {
            EXPECT_STREQ(store_fault_name(e.kind()), r.kind) << e.what();
            EXPECT_NE(e.detail().find(r.detail), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::fault_of([&] { check_store_form(r.file); }), r.before_key ? "damaged" : "none");
    }
    EXPECT_EQ(strs(decrypt_to_lines(store, "other")), std::vector<std::string>{"sixteen bytes!!!"});
}

TEST_F(TempDir, DecryptToLinesReadsAStoreFromDisk) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store("B\nA\r\n\nB\n", "pw"));
    EXPECT_EQ(strs(decrypt_to_lines(store, "pw")), (std::vector<std::string>{"B", "A\r", "B"}));
    EXPECT_THROW(decrypt_to_lines(store, "wrong"), store_error);

    write_all(store, seal_store("bad \xFF UTF-8", "pw"));
    EXPECT_EQ(str(unseal_store(read_all(store), "pw")), "bad \xFF UTF-8");
    EXPECT_THROW(decrypt_to_lines(store, "pw"), store_error);
}

// A store that can't be read says why, with the system's reason; nothing is
// made where it was missing.
TEST_F(TempDir, DecryptToLinesFailsOnFilesItCannotReadWithTheirKind) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("loop", dir / "loop");
    write_all(dir / "large", "");
    fs::resize_file(dir / "large", MAX_FILE_SIZE + 1);
    const std::tuple<const char*, fs::path, const char*, const char*> table[] = {
        {"no file", dir / "missing", "missing", "No such file or directory"},
        {"a folder", dir, "unreadable", "not a regular file"},
        // A FIFO is refused at once, not waited on for a writer that never comes.
        {"a FIFO", dir / "fifo", "unreadable", "not a regular file"},
        {"a loop of links", dir / "loop", "unreadable", "Too many levels of symbolic links"},
        {"larger than any store", dir / "large", "too-large", "File too large"},
    };
    for (const auto& [rule, path, kind, reason] : table) {
        SCOPED_TRACE(rule);
        try {
            decrypt_to_lines(path, "pw");
            ADD_FAILURE() << "read";
        } catch (const store_error& e) {
            EXPECT_STREQ(store_fault_name(e.kind()), kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Files of exactly the limit are read and written; one byte more is refused
// both ways, before anything is written.
TEST_F(TempDir, TheSizeLimitIsTheSameForReadingAndWriting) {
    const fs::path file = dir / "codes.txt.encrypted";
    write_all(file, "");
    fs::resize_file(file, MAX_FILE_SIZE);
    EXPECT_EQ(read_file(file).size(), MAX_FILE_SIZE);
    fs::resize_file(file, MAX_FILE_SIZE + 1);
    EXPECT_EQ(test::fault_of([&] { read_file(file); }), "too-large");

    write_all(file, "old");
    const std::string largest(MAX_FILE_SIZE, 'x');
    EXPECT_EQ(test::fault_of([&] { write_file_atomically(file, largest + "x"); }), "too-large");
    EXPECT_EQ(read_all(file), "old");
    write_file_atomically(file, largest);
    EXPECT_EQ(fs::file_size(file), MAX_FILE_SIZE);
}

TEST_F(TempDir, AtomicWriteReplacesTheFileWithOwnerOnlyAccess) {
    const fs::path target = dir / "codes.txt.encrypted";
    write_file_atomically(target, "first");
    write_file_atomically(target, "second, longer");
    EXPECT_EQ(read_all(target), "second, longer");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TempDir, AtomicWriteFailingAtAnyStepLeavesTheOldFileAndNoTemporary) {
    const fs::path target = dir / "codes.txt.encrypted";
    write_all(target, "old store");
    for (const write_step failing : {write_step::create, write_step::write, write_step::flush, write_step::rename}) {
        static write_step target_step;
        target_step = failing;
        write_fault_hook = [](write_step s) {
            if (s == target_step) throw store_error(store_fault::unwritable, "injected fault");
        };
        EXPECT_THROW(write_file_atomically(target, "new store"), store_error);
        write_fault_hook = nullptr;
        EXPECT_EQ(read_all(target), "old store") << static_cast<int>(failing);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "temporary file left at step " << static_cast<int>(failing);
    }
    EXPECT_EQ(test::fault_of([&] { write_file_atomically(dir / "no-such-folder" / "codes.txt.encrypted", "x"); }),
              "unwritable");
}

// A store moved elsewhere and linked back: the write goes to the file the link
// names, in that file's folder, and the link stays a link.
TEST_F(TempDir, AtomicWriteGoesThroughSymbolicLinks) {
    fs::create_directories(dir / "synced" / "deeper");
    const fs::path real = dir / "synced" / "deeper" / "store";
    write_all(real, "old");
    fs::create_symlink("synced/deeper/../deeper/store", dir / "hop");  // relative, through a second link
    const fs::path link = dir / "codes.txt.encrypted";
    fs::create_symlink("hop", link);
    write_file_atomically(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dir / "hop"));
    EXPECT_EQ(read_all(real), "new");
    EXPECT_EQ(resolve_links(link), dir / "synced/deeper/../deeper/store");

    // A dangling link is written through too: its target is created.
    fs::create_symlink("made-by-write", dir / "dangling");
    write_file_atomically(dir / "dangling", "fresh");
    EXPECT_EQ(read_all(dir / "made-by-write"), "fresh");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

    fs::create_symlink("loop", dir / "loop");
    EXPECT_THROW(write_file_atomically(dir / "loop", "x"), store_error);
}

// A writer killed before its rename leaves no temporary file: the new file
// has no name until it is complete.
TEST_F(TempDir, AWriterKilledMidwayLeavesNothingBehind) {
    const fs::path target = dir / "codes.txt";
    write_all(target, "old");
    for (const write_step killed_at : {write_step::write, write_step::flush}) {
        static write_step step;
        step = killed_at;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            write_fault_hook = [](write_step s) {
                if (s == step) _exit(9);  // as abrupt as SIGKILL: nothing unwinds
            };
            write_file_atomically(target, "every secret in the clear");
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        EXPECT_EQ(read_all(target), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "killed at step " << static_cast<int>(killed_at);
    }
}

// Temporary files of ours that a writer left (where no unnamed file could be
// made) go when the lock is next taken; anything else stays.
TEST_F(TempDir, TakingTheLockRemovesStaleTemporaries) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, "store");
    for (const char* name : {".codes.txt.encrypted.Ab12Cd", ".codes.txt.x9Y8z7", "keep.txt",
                             ".codes.txt.encrypted.toolong1", ".other.txt.Ab12Cd"}) {
        write_all(dir / name, "left");
    }
    { const store_lock lock(store); }
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(dir)) left.push_back(item.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".codes.txt.encrypted.toolong1", ".other.txt.Ab12Cd",
                                              "codes.txt.encrypted", "keep.txt"}));
}

// A second holder, in another process, waits for the first and gives up after
// the bound with a clear message; once the first lets go it gets the lock.
TEST_F(TempDir, TheStoreLockExcludesOtherProcesses) {
    const fs::path store = dir / "codes.txt.encrypted";
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const store_lock lock(store);
        char c = 0;
        if (write(ready[1], "r", 1) != 1 || read(release[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    try {
        const store_lock second(store, std::chrono::milliseconds(200));
        ADD_FAILURE() << "two holders at once";
    } catch (const store_error& e) {
        EXPECT_EQ(e.kind(), store_fault::busy);
        EXPECT_NE(std::string(e.what()).find("another Velmora is changing"), std::string::npos) << e.what();
    }
    ASSERT_EQ(write(release[1], "g", 1), 1);
    EXPECT_NO_THROW(store_lock(store, std::chrono::milliseconds(5000)));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    EXPECT_FALSE(fs::exists(store)) << "locking made a file";
}

namespace {

// Whether the folder `store` lies in is locked now: flock on a descriptor of
// its own conflicts with any other holder's, in this process or another.
bool folder_locked(const fs::path& store) {
    const int fd = open(store.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

}  // namespace

// A thread holding the lock may take it again (a command holding it while the
// open store saves); the lock goes with its last holder. Another thread waits
// as another process does.
TEST_F(TempDir, AHolderMayTakeTheLockAgain) {
    const fs::path store = dir / "codes.txt.encrypted";
    {
        const store_lock outer(store);
        { const store_lock inner(store, std::chrono::milliseconds(0)); }
        EXPECT_TRUE(folder_locked(store)) << "the inner holder let the lock go";
        std::string other_thread;
        std::thread([&] { other_thread = test::fault_of([&] { store_lock(store, std::chrono::milliseconds(0)); }); })
            .join();
        EXPECT_EQ(other_thread, "busy");
    }
    EXPECT_FALSE(folder_locked(store));
}

// A new password must be one a terminal or a dialog can type back.
TEST(CheckNewPassword, RefusesControlCharactersAndOverlongPasswords) {
    const std::pair<std::string, bool> table[] = {
        {"", true},
        {"correct horse battery staple", true},
        {"p\xC3\xA4ssw\xC3\xB6rd \xE2\x80\xAE", true},  // non-ASCII, even a bidi control, can be typed
        {std::string(MAX_PASSWORD_BYTES, 'a'), true},
        {std::string(MAX_PASSWORD_BYTES + 1, 'a'), false},
        {"first\r", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x1B[2J", false},
        {"a\x7F", false},
        {"a\xC2\x85", false},  // U+0085, a C1 control
        {"a\xC2\x9F", false},
        {"a\xC2\xA0", true},  // U+00A0, no longer C1
    };
    for (const auto& [password, accepted] : table) {
        SCOPED_TRACE(testing::PrintToString(password.substr(0, 40)));
        if (accepted) {
            EXPECT_NO_THROW(check_new_password(password));
        } else {
            EXPECT_THROW(check_new_password(password), store_error);
        }
    }
}

namespace {

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

// Taking the lock fails midway (removing a killed writer's files throws): the
// lock and its descriptor go with the failure, so the next writer gets in.
TEST_F(TempDir, ALockThatFailsMidwayHoldsNothing) {
    const fs::path store = dir / "codes.txt.encrypted";
    const std::size_t before = open_descriptors();
    write_fault_hook = [](write_step step) {
        if (step == write_step::clean_up) throw store_error(store_fault::unwritable, "injected fault");
    };
    EXPECT_THROW(store_lock(store, std::chrono::milliseconds(0)), store_error);
    write_fault_hook = nullptr;
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_NO_THROW(store_lock(store, std::chrono::milliseconds(0)));
}

// root replacing a user's file keeps the user its owner.
TEST_F(TempDir, AtomicWriteKeepsTheOwnerOfTheFileItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const fs::path target = dir / "codes.txt.encrypted";
    write_all(target, "user's store");
    ASSERT_EQ(chown(target.c_str(), 4242, 4343), 0);
    write_file_atomically(target, "re-sealed by root");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(info.st_gid, 4343u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
