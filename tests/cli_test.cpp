// The password-change mode as its caller sees it when the new store can't be
// written: one line, status 2, and the old store exactly as it was.
#include "entry/change_password.h"
#include "store/files.h"
#include "store/store.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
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
    if (s == failing_step) throw store_error("injected fault");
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
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"codes.txt.encrypted"}) << "a temporary file is left";
        for (const char* password : {"old-pw", "new-pw"}) {
            EXPECT_EQ((result.out + result.err).find(password), std::string::npos) << "a password is shown";
        }
    }
}

namespace {

// Runs a password change in a child process that stops just before its rename
// until `release` is written to; `at_rename` is written once it got there.
int at_rename_fd = -1;
int release_fd = -1;

pid_t change_held_at_rename(std::string old_password, std::string new_password, int at_rename, int release) {
    const pid_t child = fork();
    if (child != 0) return child;
    at_rename_fd = at_rename;
    release_fd = release;
    write_fault_hook = [](write_step s) {
        char c = 0;
        if (s == write_step::rename && (write(at_rename_fd, "r", 1) != 1 || read(release_fd, &c, 1) != 1)) _exit(3);
    };
    const int status = change_password(old_password, new_password);
    std::fflush(stdout);
    _exit(status);
}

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
        int second_status;
        const char* second_line;
    };
    const row rows[] = {
        {"the second waits long enough", std::chrono::milliseconds(5000), 1, "ERROR: INCORRECT PASSWORD\n"},
        {"the second gives up waiting", std::chrono::milliseconds(300), 2, "ERROR: FAILED\n"},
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

        lock_wait = r.second_waits;
        const pid_t releaser = fork();
        if (releaser == 0) {
            usleep(1000 * 1000);  // the second is waiting by now
            _exit(write(release[1], "g", 1) == 1 ? 0 : 1);
        }
        const outcome second = change("old", "second");
        lock_wait = std::chrono::milliseconds(5000);

        EXPECT_EQ(exit_status(releaser), 0);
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
