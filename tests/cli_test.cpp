// The password-change mode as its caller sees it when the new store can't be
// written: one line, status 2, and the old store exactly as it was.
#include "entry/change_password.h"
#include "entry/options.h"
#include "entry/settings_read.h"
#include "formats/formats.h"
#include "store/files.h"
#include "store/store.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::read_all;
using velmora::test::write_all;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The working folder is a fresh one, as the program's own folder is: the mode
// works on "./codes.txt.encrypted".
struct InTempFolder : test::InTempFolder {
    void TearDown() override {
        write_fault_hook = nullptr;
        lock_busy_hook = nullptr;
        lock_wait = std::chrono::milliseconds(5000);
        test::InTempFolder::TearDown();
    }
};

struct outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the mode with standard output and standard error captured at the file
// descriptor, as a user of the program sees them.
outcome change(std::string_view old_password, std::string_view new_password) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = change_password(old_password, new_password);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, std::move(out), std::move(err)};
}

// The step the fault hook fails; the hook is a plain function pointer.
write_step failing_step = write_step::create;

void fail_at_failing_step(write_step s) {
    if (s == failing_step) throw store_error(store_fault::unwritable, "injected fault");
}

}  // namespace

TEST_F(InTempFolder, ChangePasswordFailingToWriteAtAnyStepReportsFailedAndKeepsTheOldStore) {
    const std::string payload = "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP\r\n\n";
    const std::string old_store = seal_store(payload, "old-pw");
    struct row {
        const char* name;
        std::optional<write_step> failing;
    };
    const row rows[] = {
        {"creating the new file", write_step::create},
        {"writing it", write_step::write},
        {"flushing it to disk", write_step::flush},
        {"renaming it over the store", write_step::rename},
        {"no fault: the same change succeeds", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_all(STORE_PATH, old_store);
        if (r.failing) {
            failing_step = *r.failing;
            write_fault_hook = fail_at_failing_step;
        }
        const outcome result = change("old-pw", "new-pw");
        write_fault_hook = nullptr;

        if (r.failing) {
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.out, "ERROR: FAILED\n");
            EXPECT_NE(result.err.find("injected fault"), std::string::npos) << result.err;
            EXPECT_EQ(read_all(STORE_PATH), old_store);
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, "Successfully changed password\n");
            EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "new-pw"))), payload);
        }
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{".velmora-backups", "codes.txt.encrypted"}))
            << "a temporary file is left";
        for (const std::string& name : names_in(dir / ".velmora-backups")) {
            EXPECT_TRUE(std::regex_match(name, std::regex(R"(codes\.txt\.encrypted\.\d{8}T\d{6}Z(\.\d+)?)")))
                << "a temporary file is left among the backups: " << name;
        }
        for (const char* password : {"old-pw", "new-pw"}) {
            EXPECT_EQ((result.out + result.err).find(password), std::string::npos) << "a password is shown";
        }
    }
}

namespace {

// Runs a password change in a child process that stops just before its first
// rename until `release` is written to; `at_rename` is written once it got there.
int at_rename_fd = -1;
int release_fd = -1;

pid_t change_held_at_rename(std::string old_password, std::string new_password, int at_rename, int release) {
    const pid_t child = fork();
    if (child != 0) return child;
    at_rename_fd = at_rename;
    release_fd = release;
    // Held once, at its first rename (the change also renames the backups it
    // keeps and re-seals, all under the same store lock).
    write_fault_hook = [](write_step s) {
        static bool held = false;
        if (s != write_step::rename || held) return;
        held = true;
        char c = 0;
        if (write(at_rename_fd, "r", 1) != 1 || read(release_fd, &c, 1) != 1) _exit(3);
    };
    const int status = change_password(old_password, new_password);
    std::fflush(stdout);
    _exit(status);
}

// What the second change's lock seam sees: how often it found the lock
// taken, and where to release the first the first time it did.
int busy_seen = 0;
int release_on_busy_fd = -1;

int exit_status(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool opens(const std::string& password) {
    try {
        unseal_store(read_all(STORE_PATH), password);
        return true;
    } catch (const store_error&) {
        return false;
    }
}

}  // namespace

// Two changes from the same password at once: the second waits for the first
// and then finds the old password retired (status 1), or gives up waiting
// (status 2). Never do both report success while one of them is lost.
TEST_F(InTempFolder, ConcurrentChangesNeverBothSucceed) {
    const std::string payload = "otpauth://totp/alice?secret=JBSWY3DPEHPK3PXP\n";
    struct row {
        const char* name;
        std::chrono::milliseconds second_waits;
        bool released_while_waiting;  // else once the second has given up
        int second_status;
        const char* second_line;
    };
    const row rows[] = {
        {"the second waits long enough", std::chrono::milliseconds(5000), true, 1, "ERROR: INCORRECT PASSWORD\n"},
        {"the second gives up waiting", std::chrono::milliseconds(300), false, 2, "ERROR: FAILED\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_all(STORE_PATH, seal_store(payload, "old"));
        int at_rename[2];
        int release[2];
        ASSERT_EQ(pipe(at_rename), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t first = change_held_at_rename("old", "first", at_rename[1], release[0]);
        ASSERT_GE(first, 0);
        char c = 0;
        ASSERT_EQ(read(at_rename[0], &c, 1), 1);  // the first has read the store and is about to replace it

        // The first goes on once the second has found the lock taken and waits for it.
        busy_seen = 0;
        release_on_busy_fd = r.released_while_waiting ? release[1] : -1;
        lock_busy_hook = [] {
            if (busy_seen++ == 0 && release_on_busy_fd >= 0 && write(release_on_busy_fd, "g", 1) != 1) std::abort();
        };
        lock_wait = r.second_waits;
        const outcome second = change("old", "second");
        lock_wait = std::chrono::milliseconds(5000);
        lock_busy_hook = nullptr;
        // Released now if not yet: a first still held would never end.
        ASSERT_EQ(write(release[1], "g", 1), 1);

        EXPECT_GT(busy_seen, 0) << "the second never found the lock taken";
        EXPECT_EQ(exit_status(first), 0);
        EXPECT_EQ(second.status, r.second_status);
        EXPECT_EQ(second.out, r.second_line);
        EXPECT_TRUE(opens("first"));
        EXPECT_FALSE(opens("second"));
        EXPECT_FALSE(opens("old"));
        EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "first"))), payload);
        for (int fd : {at_rename[0], at_rename[1], release[0], release[1]}) close(fd);
    }
}

namespace {

// Runs the parser on `args` (the program's name first, as main gets them).
command_line parsed_line(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
}

}  // namespace

// When the first argument is one of our options, every argument is one (GNU
// style); otherwise two arguments are the current and the new password.
TEST(CommandLine, OptionsAreReadGnuStyleOnlyWhenTheFirstArgumentIsOne) {
    struct accepted {
        std::vector<std::string> args;
        command what;
        std::string operand;
        int window_action = 0;
        bool json = false, verbose = false, desktop = false;
    };
    const accepted table[] = {
        {{"velmora"}, command::window, "", 0, false, false, false},
        {{"velmora", "--desktop"}, command::window, "", 0, false, false, true},
        {{"velmora", "--desktop", "--lock"}, command::window, "", 2, false, false, true},
        {{"velmora", "--add-from-screen", "--desktop"}, command::window, "", 1, false, false, true},
        {{"velmora", "--desktop", "OTPAUTH://totp/a?secret=JBSWY3DP"}, command::window, "", 2, false, false, true},
        {{"velmora", "--verbose"}, command::window, "", 0, false, true, false},
        {{"velmora", "--add", "list.txt"}, command::add, "list.txt", 0, false, false, false},
        {{"velmora", "--add=list.txt"}, command::add, "list.txt", 0, false, false, false},
        {{"velmora", "--add", "-"}, command::add, "-", 0, false, false, false},
        {{"velmora", "--add", "--list"}, command::add, "--list", 0, false, false, false},  // a required value is taken whatever it is
        {{"velmora", "--export-aegis", "out.json", "--verbose"}, command::export_aegis, "out.json", 0, false, true, false},
        {{"velmora", "--list"}, command::list, "", 0, false, false, false},
        {{"velmora", "--list", "GitHub"}, command::list, "GitHub", 0, false, false, false},
        {{"velmora", "--list=", "--json"}, command::list, "", 0, true, false, false},
        {{"velmora", "--list", "--json"}, command::list, "", 0, true, false, false},
        {{"velmora", "--json", "--list=a=b"}, command::list, "a=b", 0, true, false, false},
        {{"velmora", "--change-password"}, command::change_password, "", 0, false, false, false},
        {{"velmora", "--import"}, command::import_codes, "", 0, false, false, false},
        {{"velmora", "--export"}, command::export_codes, "", 0, false, false, false},
        {{"velmora", "-h"}, command::help, "", 0, false, false, false},
        {{"velmora", "--list", "--help"}, command::help, "", 0, false, false, false},
        {{"velmora", "--version"}, command::version, "", 0, false, false, false},
        // Not an option first: the password change, a third argument ignored.
        {{"velmora", "old", "new"}, command::change_password_given, "", 0, false, false, false},
        {{"velmora", "--bogus", "--add"}, command::change_password_given, "", 0, false, false, false},
        {{"velmora", "-old", "new", "third"}, command::change_password_given, "", 0, false, false, false},
    };
    for (const accepted& row : table) {
        std::string joined;
        for (const std::string& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        try {
            const command_line line = parsed_line(row.args);
            EXPECT_EQ(line.what, row.what);
            EXPECT_EQ(line.operand, row.operand);
            EXPECT_EQ(line.window_action, row.window_action);
            EXPECT_EQ(line.json, row.json);
            EXPECT_EQ(line.verbose, row.verbose);
            EXPECT_EQ(line.desktop, row.desktop);
        } catch (const usage_error& e) {
            ADD_FAILURE() << e.what();
        }
    }

    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"velmora", "--bogus"}, "unknown option '--bogus'"},
        {{"velmora", "--list", "--bogus=hunter2"}, "unknown option '--bogus'"},
        {{"velmora", "-x"}, "unknown option '-x'"},
        {{"velmora", "just-one"}, "one argument that is no option"},
        {{"velmora", "--list", "--add=x"}, "--list and --add can't be given together"},
        {{"velmora", "--desktop", "--list"}, "--desktop and --list can't be given together"},
        {{"velmora", "--list", "--list"}, "--list is given twice"},
        {{"velmora", "--json"}, "--json goes with --list"},
        {{"velmora", "--add", "x", "--json"}, "--json goes with --list"},
        {{"velmora", "--lock"}, "go with --desktop"},
        {{"velmora", "--list", "--verbose", "otpauth://totp/a?secret=A"}, "go with --desktop"},
        {{"velmora", "--desktop", "--lock", "--add-from-screen"}, "at most one"},
        {{"velmora", "--desktop", "not-a-uri"}, "argument 2 is no option"},
        {{"velmora", "--add"}, "--add needs a FILE"},
        {{"velmora", "--export-aegis"}, "--export-aegis needs a FILE"},
        {{"velmora", "--list", "x", "y"}, "argument 3 is no option"},
        {{"velmora", "--import=x"}, "--import takes no value"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(message);
        try {
            parsed_line(args);
            ADD_FAILURE() << "accepted";
        } catch (const usage_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
        }
    }
}

// The parts of a multi-part export still missing, in the words the window and
// the terminal both show.
TEST(PartsSummary, NamesWhatIsReadAndWhatIsMissing) {
    const std::vector<std::pair<std::vector<migration_part>, std::vector<std::string>>> table = {
        {{{0, 1, 5}}, {}},
        {{{0, 3, 9}}, {"Export in 3 parts: read part 1 of 3; parts 2 and 3 are missing; add them the same way."}},
        {{{2, 3, 9}, {0, 3, 9}}, {"Export in 3 parts: read parts 1 and 3 of 3; part 2 is missing; add it the same way."}},
        {{{1, 2, -7}, {0, 2, -7}}, {"Export in 2 parts: all 2 parts read."}},
        {{{0, 2, 1}, {3, 4, 2}, {0, 4, 2}, {1, 4, 2}},
         {"Export in 2 parts: read part 1 of 2; part 2 is missing; add it the same way.",
          "Export in 4 parts: read parts 1, 2 and 4 of 4; part 3 is missing; add it the same way."}},
    };
    for (const auto& [parts, lines] : table) EXPECT_EQ(parts_summary(parts), lines);
}

// The terminal reads the settings file as Qt writes it, without Qt.
TEST(SettingsRead, FindsAKeyInItsSection) {
    const std::string text = "[General]\noffset_seconds=1\n\n[time]\r\nclock_warning_hidden=true\r\n"
                             " offset_seconds = -30 \r\noffset_seconds=7\n[timer]\nx=2\n";
    EXPECT_EQ(ini_value(text, "time", "offset_seconds"), "-30");  // the first wins
    EXPECT_EQ(ini_value(text, "General", "offset_seconds"), "1");
    EXPECT_EQ(ini_value(text, "time", "x"), std::nullopt);  // [timer] is another section
    EXPECT_EQ(ini_value(text, "timer", "x"), "2");
    EXPECT_EQ(ini_value(text, "time", "offset"), std::nullopt);
    EXPECT_EQ(ini_value("", "time", "offset_seconds"), std::nullopt);
    EXPECT_EQ(ini_value("offset_seconds=3", "time", "offset_seconds"), std::nullopt);  // no section
}
