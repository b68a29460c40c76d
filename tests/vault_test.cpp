// The open store: edits of the payload bytes, saved at once under the lock,
// read back by an independent Fernet implementation.
#include "codes/otp.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/open_store.h"
#include "vault/password_change.h"
#include "vault/transfer.h"
#include "tests/fault_of.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::read_all;
using velmora::test::write_all;

namespace {

const std::string A = "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example";
const std::string B = "otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ";
const std::string C = "otpauth://hotp/Site:carol?secret=MFRGGZDFMZTWQ2LK&counter=7";
// C as an add writes it.
const std::string C_ADDED = "otpauth://hotp/Site:carol?secret=MFRGGZDFMZTWQ2LK&issuer=Site&counter=7";

// Python's cryptography, as an independent reader of our stores. One process
// serves the whole suite (tests/unseal_store.py): starting Python for every
// check took seconds each.
class python_unsealer {
public:
    python_unsealer() {
        int to_python[2];
        int from_python[2];
        if (::pipe(to_python) != 0 || ::pipe(from_python) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_python[0], STDIN_FILENO);
            ::dup2(from_python[1], STDOUT_FILENO);
            for (const int fd : {to_python[0], to_python[1], from_python[0], from_python[1]}) ::close(fd);
            if (::chdir(VELMORA_TESTS_DIR) == 0) {
                ::execlp("python3", "python3", "unseal_store.py", static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(to_python[0]);
        ::close(from_python[1]);
        requests_ = ::fdopen(to_python[1], "w");
        answers_ = ::fdopen(from_python[0], "r");
    }
    ~python_unsealer() {
        if (requests_ != nullptr) std::fclose(requests_);  // Python ends at the end of its input
        if (answers_ != nullptr) std::fclose(answers_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    python_unsealer(const python_unsealer&) = delete;
    python_unsealer& operator=(const python_unsealer&) = delete;

    // The payload of the store at `file`, or a text that says why there is none.
    std::string unseal(const fs::path& file, const std::string& password) {
        if (requests_ == nullptr || answers_ == nullptr) return "<python did not start>";
        std::fprintf(requests_, "%s\t%s\n", file.c_str(), password.c_str());
        std::fflush(requests_);
        char line[32];
        long length = -2;
        if (std::fgets(line, sizeof line, answers_) == nullptr || std::sscanf(line, "%ld", &length) != 1 ||
            length < -1) {
            return "<python did not answer>";
        }
        if (length == -1) return "<python could not unseal the store>";
        std::string payload(static_cast<std::size_t>(length), '\0');
        if (std::fread(payload.data(), 1, payload.size(), answers_) != payload.size()) return "<python's answer ended>";
        return payload;
    }

private:
    pid_t pid_ = -1;
    FILE* requests_ = nullptr;
    FILE* answers_ = nullptr;
};

// The payload of the store at `file` as Python's cryptography unseals it.
std::string python_unseal(const fs::path& file, const std::string& password) {
    static python_unsealer python;
    return python.unseal(file, password);
}

entry parsed(const std::string& line) { return parse_entry(line); }

using OpenStore = test::TempFolder;

}  // namespace

TEST_F(OpenStore, EditsChangeOnlyTheBytesTheyTouch) {
    struct edit_case {
        std::string rule;
        std::string before;
        std::function<void(open_store&)> edit;
        std::string after;
    };
    const std::vector<edit_case> table = {
        {"add to an empty store", "", [](open_store& s) { s.add({parsed(B)}); }, B + "\n"},
        {"add after a missing final line feed", A, [](open_store& s) { s.add({parsed(B)}); }, A + "\n" + B + "\n"},
        {"add keeps CRLF and blank lines above", A + "\r\n\n", [](open_store& s) { s.add({parsed(B)}); },
         A + "\r\n\n" + B + "\n"},
        {"add skips what is there already, same key and kind", A + "\n",
         [](open_store& s) {
             const add_result r = s.add({parsed("otpauth://totp/other?secret=JBSWY3DPEHPK3PXP"), parsed(B), parsed(B)});
             EXPECT_EQ(r.added, 1u);
             EXPECT_EQ(r.already_there, 2u);
         },
         A + "\n" + B + "\n"},
        {"remove a middle line with its CR and line feed", A + "\n" + B + "\r\n\n" + C,
         [](open_store& s) { s.remove(1); }, A + "\n\n" + C},
        {"remove the last line without a line feed", A + "\r\n" + B, [](open_store& s) { s.remove(1); },
         A + "\r\n"},
        {"remove the one line", " " + A + " \n", [](open_store& s) { s.remove(0); }, ""},
        {"move down swaps the lines, blank lines stay", A + "\r\n\n" + B + "\n" + C,
         [](open_store& s) { s.move_down(0); }, B + "\n\n" + A + "\r\n" + C},
        {"move up the last line without a line feed", A + "\n" + B + "\n" + C,
         [](open_store& s) { s.move_up(2); }, A + "\n" + C + "\n" + B},
        {"rename rewrites one URI, whitespace around it kept", A + "\n\t" + B + "\r\n",
         [](open_store& s) { s.rename(1, "Bank", "bob smith"); },
         A + "\n\totpauth://totp/Bank:bob%20smith?secret=GEZDGNBVGY3DQOJQ&issuer=Bank\r\n"},
        {"next code raises the counter's value and nothing else", A + "\n" + C + "&image=x&pinned=1",
         [](open_store& s) { EXPECT_EQ(s.next_counter(1), 8u); },
         A + "\notpauth://hotp/Site:carol?secret=MFRGGZDFMZTWQ2LK&counter=8&image=x&pinned=1"},
        {"rename keeps parameters it doesn't know", "otpauth://totp/Old:bob?secret=GEZDGNBVGY3DQOJQ&image=x%2Fy&issuer=Old&pinned=1\n",
         [](open_store& s) { s.rename(0, "New", "bob"); },
         "otpauth://totp/New:bob?secret=GEZDGNBVGY3DQOJQ&image=x%2Fy&issuer=New&pinned=1\n"},
        {"a line that is no account is kept byte for byte", "not a URI\r\n" + A + "\n",
         [](open_store& s) { s.remove(1); }, "not a URI\r\n"},
        {"a move passes over a line that is no account, which stays put", A + "\nnot a URI\r\n" + B + "\n",
         [](open_store& s) { s.move_down(0); }, B + "\nnot a URI\r\n" + A + "\n"},
        {"and so does a move up", A + "\nnot a URI\n" + B, [](open_store& s) { s.move_up(2); },
         B + "\nnot a URI\n" + A},
        {"pin adds one parameter, unpin takes it out", A + "\n" + B + "&x=1\n" + C + "&pinned=1",
         [](open_store& s) {
             s.set_pinned(1, true);
             s.set_pinned(2, false);
             EXPECT_TRUE(s.lines()[1].account->pinned);
         },
         A + "\n" + B + "&x=1&pinned=1\n" + C},
        {"a move passes over an account pinned otherwise", A + "\n" + B + "&pinned=1\n" + C,
         [](open_store& s) { s.move_down(0); }, C + "\n" + B + "&pinned=1\n" + A},
        {"and so does a move up among the pinned", A + "&pinned=1\n" + B + "\n" + C + "&pinned=1",
         [](open_store& s) { s.move_up(2); }, C + "&pinned=1\n" + B + "\n" + A + "&pinned=1"},
    };
    const fs::path store = dir / "codes.txt.encrypted";
    for (const edit_case& row : table) {
        SCOPED_TRACE(row.rule);
        write_all(store, seal_store(row.before, "pw"));
        open_store s = open_store::unlock(store, "pw");
        row.edit(s);
        EXPECT_EQ(python_unseal(store, "pw"), row.after);
        EXPECT_EQ(std::string(s.payload()), row.after);
    }
}

// 1000 CJK characters are 3000 bytes of name but 9000 once percent-encoded:
// such a line would end every later unlock at its length. It is refused, the
// others go in, and the store still reads back whole.
TEST_F(OpenStore, AnAccountWhoseLineWouldNotReadBackIsRefusedAndNothingElseChanges) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\n", "pw"));
    open_store s = open_store::unlock(store, "pw");
    std::string cjk;
    for (int i = 0; i < 1000; ++i) cjk += "\xE5\xB1\xB1";
    entry huge = parsed("otpauth://totp/x?secret=MFRGGZDFMZTWQ2LK");
    huge.account_name = cjk;
    const add_result r = s.add({huge, parsed(B)});
    EXPECT_EQ(r.added, 1u);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].index, 0u);
    EXPECT_EQ(r.refused[0].account_name, cjk);
    EXPECT_NE(r.refused[0].reason.find("more than the 8192"), std::string::npos) << r.refused[0].reason;
    EXPECT_EQ(python_unseal(store, "pw"), A + "\n" + B + "\n");

    // A rename to 700 emoji (12 bytes each once encoded) is refused and writes nothing.
    const std::string before = read_all(store);
    std::string emoji;
    for (int i = 0; i < 700; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_THROW(s.rename(1, "", emoji), store_error);
    EXPECT_EQ(read_all(store), before);
    EXPECT_EQ(s.lines()[1].account->account_name, "bob");

    // Every line reads back: a fresh unlock finds both accounts.
    const open_store again = open_store::unlock(store, "pw");
    ASSERT_EQ(again.lines().size(), 2u);
    EXPECT_TRUE(again.lines()[0].account && again.lines()[1].account);

    // Only duplicates and refusals: nothing is appended, so nothing is written.
    const add_result none = s.add({parsed(A), huge});
    EXPECT_EQ(none.added, 0u);
    EXPECT_EQ(none.already_there, 1u);
    EXPECT_EQ(none.refused.size(), 1u);
    EXPECT_EQ(read_all(store), before);
}

TEST_F(OpenStore, LinesCarryTheirAccountOrTheirFault) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\n\nnot a URI\n" + C + "\n", "pw"));
    const open_store s = open_store::unlock(store, "pw");
    ASSERT_EQ(s.lines().size(), 3u);
    EXPECT_EQ(s.lines()[0].account->account_name, "alice");
    EXPECT_EQ(s.lines()[1].number, 3u);
    EXPECT_FALSE(s.lines()[1].account);
    EXPECT_EQ(s.lines()[1].fault, "not an otpauth URI");
    EXPECT_EQ(code_at(*s.lines()[2].account, 0), hotp(*s.lines()[2].account, 7));
    EXPECT_EQ(s.find(parsed(C)), 2u);
    EXPECT_FALSE(s.find(parsed(B)));
}

// A save keeps the salt and so the key: no derivation per change, and the
// store still opens with the password, under any Fernet implementation.
TEST_F(OpenStore, SavesKeepTheSaltAndNeedNoNewKey) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\n", "pw"));
    const std::string salt = read_all(store).substr(0, SALT_SIZE);
    open_store s = open_store::unlock(store, "pw");
    const std::string before = read_all(store);
    s.add({parsed(B)});
    EXPECT_EQ(read_all(store).substr(0, SALT_SIZE), salt);
    EXPECT_NE(read_all(store), before);
    EXPECT_EQ(python_unseal(store, "pw"), A + "\n" + B + "\n");
}

// Another process changed the store since the unlock: the edit goes onto what
// it left; once the store is under another password, nothing is saved.
TEST_F(OpenStore, EditsApplyToWhatAnotherProcessSaved) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\n" + B + "\n", "pw"));
    open_store window = open_store::unlock(store, "pw");
    open_store terminal = open_store::unlock(store, "pw");
    terminal.add({parsed(C)});
    window.remove(0);  // A, wherever it is now
    EXPECT_EQ(python_unseal(store, "pw"), B + "\n" + C_ADDED + "\n");
    ASSERT_EQ(window.lines().size(), 2u);  // the window sees the other's account too

    terminal.remove(1);  // B, which the window still lists first
    EXPECT_THROW(window.rename(0, "x", "y"), store_error);
    EXPECT_EQ(python_unseal(store, "pw"), C_ADDED + "\n");

    write_all(store, seal_store(C + "\n", "changed elsewhere"));
    const std::string resealed = read_all(store);
    EXPECT_EQ(test::fault_of([&] { window.add({parsed(A)}); }), "changed") << "saved under a retired key";
    EXPECT_EQ(read_all(store), resealed);

    // Damage another program left is damage, not another password.
    write_all(store, resealed.substr(0, resealed.size() - 1));
    EXPECT_EQ(test::fault_of([&] { window.add({parsed(A)}); }), "damaged");
}

TEST_F(OpenStore, CreateMakesAnEmptyStoreAndNeverReplacesOne) {
    const fs::path store = dir / "codes.txt.encrypted";
    open_store s = open_store::create(store, "new");
    EXPECT_EQ(python_unseal(store, "new"), "");
    EXPECT_EQ(read_all(store).size(), 116u);
    s.add({parsed(A)});
    EXPECT_THROW(open_store::create(store, "other"), store_error);
    EXPECT_EQ(python_unseal(store, "new"), A + "\n");
}

TEST_F(OpenStore, AFailedSaveChangesNeitherTheFileNorTheObject) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\n", "pw"));
    open_store s = open_store::unlock(store, "pw");
    const std::string before = read_all(store);
    write_fault_hook = [](write_step step) {
        if (step == write_step::rename) throw store_error(store_fault::unwritable, "injected fault");
    };
    EXPECT_THROW(s.add({parsed(B)}), store_error);
    write_fault_hook = nullptr;
    EXPECT_EQ(read_all(store), before);
    EXPECT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(std::string(s.payload()), A + "\n");

    s.close();
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(s.lines().empty());
    EXPECT_THROW(s.add({parsed(B)}), store_error);
}

// The unlock says what kept the store shut, before any key is derived when no
// password could open it.
TEST_F(OpenStore, AnUnlockThatFailsSaysWhy) {
    const fs::path store = dir / "codes.txt.encrypted";
    const std::string good = seal_store(A + "\n", "right");
    std::string changed = good;
    changed[SALT_SIZE + 50] = changed[SALT_SIZE + 50] == 'A' ? 'B' : 'A';
    const std::tuple<const char*, std::optional<std::string>, const char*> table[] = {
        {"no store", std::nullopt, "missing"},
        {"wrong password", seal_store(A + "\n", "wrong"), "wrong-password"},
        {"changed bytes", changed, "wrong-password"},
        {"cut short", good.substr(0, 40), "damaged"},
        {"content not UTF-8", seal_store(A + "\n\xC3(\n", "right"), "damaged"},
    };
    for (const auto& [rule, file, kind] : table) {
        SCOPED_TRACE(rule);
        if (file) write_all(store, *file);
        EXPECT_EQ(test::fault_of([&] { open_store::unlock(store, "right"); }), kind);
    }
}

// Import through the open store (the window's Settings tab): the store then
// holds the new key and payload, so the next edit saves under the new password
// instead of being refused as the work of another Velmora.
TEST_F(OpenStore, AnImportLeavesTheOpenStoreAbleToSaveTheNextEdit) {
    const fs::path store = dir / "codes.txt.encrypted";
    const fs::path plain = dir / "codes.txt";
    write_all(store, seal_store(A + "\n", "old"));
    write_all(plain, B + "\r\n\n");
    open_store s = open_store::unlock(store, "old");
    const std::string old_salt = read_all(store).substr(0, SALT_SIZE);

    encrypt_file_with_password(s, plain, "transfer");
    EXPECT_EQ(python_unseal(store, "transfer"), B + "\r\n\n");
    EXPECT_NE(read_all(store).substr(0, SALT_SIZE), old_salt);
    ASSERT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(s.lines()[0].account->account_name, "bob");

    s.add({parsed(A)});
    EXPECT_EQ(python_unseal(store, "transfer"), B + "\r\n\n" + A + "\n");
    EXPECT_EQ(test::fault_of([&] { unseal_store(read_all(store), "old"); }), "wrong-password");
}

// A replacement refused or failed writes nothing and leaves the open store as
// it was; one into a store that isn't unlocked (or isn't there) makes it open.
TEST_F(OpenStore, AReplacementIsWholeOrNothing) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\n", "pw"));
    open_store s = open_store::unlock(store, "pw");
    const std::string before = read_all(store);
    EXPECT_EQ(test::fault_of([&] { s.replace(B, "new\r"); }), "password-refused");
    EXPECT_EQ(test::fault_of([&] { s.replace("\xFF\n", "new"); }), "not-possible");
    write_fault_hook = [](write_step step) {
        if (step == write_step::flush) throw store_error(store_fault::unwritable, "injected fault");
    };
    EXPECT_EQ(test::fault_of([&] { s.replace(B, "new"); }), "unwritable");
    write_fault_hook = nullptr;
    EXPECT_EQ(read_all(store), before);
    EXPECT_EQ(std::string(s.payload()), A + "\n");
    s.add({parsed(B)});  // still under the old key
    EXPECT_EQ(python_unseal(store, "pw"), A + "\n" + B + "\n");

    fs::remove(store);
    open_store fresh = open_store::at(store);
    EXPECT_FALSE(fresh.is_open());
    EXPECT_EQ(test::fault_of([&] { fresh.add({parsed(A)}); }), "not-possible");
    fresh.replace(C + "\n", "made");
    EXPECT_TRUE(fresh.is_open());
    EXPECT_EQ(python_unseal(store, "made"), C + "\n");
}

// The change of password names the step that failed and writes nothing then;
// done, it leaves the payload byte for byte under the new password and the
// returned store open under it.
TEST_F(OpenStore, AChangeOfPasswordSaysWhichStepFailed) {
    const fs::path store = dir / "codes.txt.encrypted";
    write_all(store, seal_store(A + "\r\n\n" + B, "old"));
    const std::string before = read_all(store);
    struct Case {
        const char* rule;
        std::string current, next;
        password_change_step step;
        const char* kind;
    };
    const Case cases[] = {
        {"a new password with a carriage return", "old", "new\r", password_change_step::new_password,
         "password-refused"},
        {"a new password with a line feed", "old", "a\nb", password_change_step::new_password, "password-refused"},
        {"a wrong current password", "wrong", "new", password_change_step::current_password, "wrong-password"},
    };
    for (const Case& c : cases) {
        try {
            change_store_password(store, c.current, c.next);
            ADD_FAILURE() << c.rule;
        } catch (const password_change_error& e) {
            EXPECT_EQ(e.step(), c.step) << c.rule;
            EXPECT_STREQ(store_fault_name(e.kind()), c.kind) << c.rule;
        }
        EXPECT_EQ(read_all(store), before) << c.rule;
    }
    write_fault_hook = [](write_step step) {
        if (step == write_step::write) throw store_error(store_fault::unwritable, "injected fault");
    };
    try {
        change_store_password(store, "old", "new");
        ADD_FAILURE() << "a failed write";
    } catch (const password_change_error& e) {
        EXPECT_EQ(e.step(), password_change_step::replace);
        EXPECT_EQ(e.kind(), store_fault::unwritable);
    }
    write_fault_hook = nullptr;
    EXPECT_EQ(read_all(store), before);

    open_store changed = change_store_password(store, "old", "new");
    EXPECT_EQ(python_unseal(store, "new"), A + "\r\n\n" + B);
    EXPECT_EQ(test::fault_of([&] { unseal_store(read_all(store), "old"); }), "wrong-password");
    changed.add({parsed(C)});  // the returned store saves under the new key
    EXPECT_EQ(python_unseal(store, "new"), A + "\r\n\n" + B + "\n" + C_ADDED + "\n");
}
