// The password-change mode as its caller sees it when the new store can't be
// written: one line, status 2, and the old store exactly as it was.
#include "entry/change_password.h"
#include "store/files.h"
#include "store/store.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
