// Import and Export between the plain codes file and the store.
#include "store/files.h"
#include "store/store.h"
#include "vault/transfer.h"
#include "tests/fault_of.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

const std::string GOOD = "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP";

struct Transfer : test::TempFolder {
    fs::path plain() const { return dir / "codes.txt"; }
    fs::path store() const { return dir / "codes.txt.encrypted"; }
    std::string read(const fs::path& p) const { return std::string(view(read_file(p))); }
};

}  // namespace

TEST_F(Transfer, ImportSealsTheFileByteForByteAndExportWritesItBack) {
    for (const std::string& content : {GOOD + "\r\n\n \t" + GOOD + "\n", std::string(), GOOD}) {
        write_file_atomically(plain(), content);
        testing::internal::CaptureStdout();
        encrypt_file_with_password(plain(), "tp");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the caller says what was done
        EXPECT_EQ(read(plain()), content);  // the plain file stays where it is
        const std::string sealed = read(store());
        EXPECT_EQ(std::string(view(unseal_store(sealed, "tp"))), content);

        fs::remove(plain());
        testing::internal::CaptureStdout();
        decrypt_file_with_password(store(), "tp");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(read(plain()), content);
        EXPECT_EQ(fs::status(plain()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read(store()), sealed);  // export never touches the store
    }
    EXPECT_EQ(decrypt_to_lines(store(), "tp").size(), 1u);
}

// Every file that would seal into a store that never opens again is refused,
// with the line and the fault named and the line's text left out.
TEST_F(Transfer, ImportRefusesFilesTheUnlockWouldRejectAndWritesNothing) {
    const std::vector<std::tuple<std::string, std::string, const char*>> cases = {
        {GOOD + "\n\xFF\xFEsecret-ish\n", "line 2: not UTF-8", "not UTF-8"},
        {GOOD + "\n \t\r\n", "line 2: entry is empty", "whitespace-only line"},
        {GOOD + "\n\n\notpauth://totp/x?secret=AB1CSECRETLIKE", "line 4: secret is not valid Base32", "bad Base32"},
        {"https://example.com/?secret=JBSWY3DPEHPK3PXP\n", "line 1: not an otpauth URI", "not otpauth"},
        {"\r", "line 1: entry is empty", "a lone carriage return"},
        {GOOD + "&digits=12", "line 1: digits", "bad digits"},
        {"otpauth://totp/" + std::string(9000, 'a') + "?secret=JBSWY3DPEHPK3PXP", "line 1: entry is longer",
         "over-long line"},
    };
    write_file_atomically(store(), "old store");
    for (const auto& [content, message, rule] : cases) {
        write_file_atomically(plain(), content);
        try {
            encrypt_file_with_password(plain(), "tp");
            ADD_FAILURE() << "accepted: " << rule;
        } catch (const store_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.kind(), store_fault::bad_line) << rule;
            EXPECT_NE(what.find(message), std::string::npos) << rule << ": " << what;
            EXPECT_EQ(what.find("SECRET"), std::string::npos) << rule;
            EXPECT_EQ(what.find("secret-ish"), std::string::npos) << rule;
        }
        EXPECT_EQ(read(store()), "old store") << rule;
    }
    fs::remove(plain());
    EXPECT_EQ(test::fault_of([&] { encrypt_file_with_password(plain(), "tp"); }), "missing");
    EXPECT_EQ(read(store()), "old store");
}

TEST_F(Transfer, ExportWritesNothingWhenTheStoreDoesNotOpen) {
    write_file_atomically(store(), seal_store(GOOD, "store pw"));
    write_file_atomically(plain(), "kept");
    EXPECT_EQ(test::fault_of([&] { decrypt_file_with_password(store(), "transfer pw"); }), "wrong-password");
    EXPECT_EQ(read(plain()), "kept");
    fs::remove(store());
    EXPECT_EQ(test::fault_of([&] { decrypt_file_with_password(store(), "store pw"); }), "missing");
    EXPECT_EQ(read(plain()), "kept");
    // A path that doesn't end in .encrypted names no plain file to write.
    write_file_atomically(dir / "store.bin", seal_store(GOOD, "store pw"));
    EXPECT_THROW(decrypt_file_with_password(dir / "store.bin", "store pw"), store_error);
    EXPECT_THROW(decrypt_file_with_password(".encrypted", "store pw"), store_error);
}

// The plain file is never written through a symbolic link, whoever planted it;
// the store may be one (into a synced folder), and is read through it.
TEST_F(Transfer, ExportRefusesALinkInPlaceOfThePlainFile) {
    fs::create_directory(dir / "synced");
    write_file_atomically(dir / "synced" / "store", seal_store(GOOD, "pw"));
    fs::create_symlink(dir / "synced" / "store", store());
    write_file_atomically(dir / "elsewhere", "kept");
    for (const fs::path& link_to : {dir / "elsewhere", dir / "missing"}) {
        SCOPED_TRACE(link_to.string());
        fs::create_symlink(link_to, plain());
        EXPECT_EQ(test::fault_of([&] { decrypt_file_with_password(store(), "pw"); }), "link-refused");
        EXPECT_TRUE(fs::is_symlink(plain()));
        EXPECT_EQ(read(dir / "elsewhere"), "kept");
        EXPECT_FALSE(fs::exists(dir / "missing"));
        fs::remove(plain());
    }
    decrypt_file_with_password(store(), "pw");
    EXPECT_EQ(read(plain()), GOOD);
    EXPECT_FALSE(fs::is_symlink(plain()));
}
