// Which files of the working folder the window may read: only those no one
// else can have put there or changed.
#include "window/local_file.h"

#include "tests/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::InTempFolder;
using test::write_all;

// Used as both user and group id by give_to_nobody, so a file or folder ends up owned by someone
// other than the test runner.
constexpr uid_t NOBODY = 65534;

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }
// lchown changes the entry itself and never follows a link, so "." and "assets" are given away as
// they stand.
void give_to_nobody(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), NOBODY, NOBODY), 0) << path; }

struct LocalFile : InTempFolder {
    // Every case starts from a trusted file: assets/font.ttf (0644) in assets/
    // (0755) in the working folder (0700, as mkdtemp makes it).
    void SetUp() override {
        InTempFolder::SetUp();
        fs::create_directory("assets");
        // Modes are set explicitly so the process umask cannot loosen or tighten what the trusted
        // starting point looks like.
        set_mode("assets", 0755);
        write_all("assets/font.ttf", "font bytes");
        set_mode("assets/font.ttf", 0644);
    }
};

TEST_F(LocalFile, OnlyAFileNoOneElseCanHavePutThere) {
    struct row {
        const char* rule;
        std::function<void()> change;
        bool trusted;
        bool needs_root = false;
    };
    const row rows[] = {
        {"our own file in our own folders", [] {}, true},
        {"read-only for everyone is fine", [] { set_mode("assets/font.ttf", 0444); }, true},
        {"the file writable by the group", [] { set_mode("assets/font.ttf", 0664); }, false},
        {"the file writable by others", [] { set_mode("assets/font.ttf", 0646); }, false},
        {"./assets writable by the group", [] { set_mode("assets", 0775); }, false},
        {"./assets writable by others, even sticky", [] { set_mode("assets", 01777); }, false},
        {"the working folder writable by the group", [] { set_mode(".", 0770); }, false},
        {"the working folder writable by others", [] { set_mode(".", 0777); }, false},
        {"missing", [] { fs::remove("assets/font.ttf"); }, false},
        {"a FIFO, whose reader would wait forever",
         [] {
             fs::remove("assets/font.ttf");
             // Same path, owner and private mode as the trusted file, so only its type should make
             // it refused.
             ASSERT_EQ(::mkfifo("assets/font.ttf", 0600), 0);
         },
         false},
        {"a folder", [] {
             fs::remove("assets/font.ttf");
             fs::create_directory("assets/font.ttf");
         },
         false},
        {"a symbolic link to a trusted file",
         [] {
             fs::rename("assets/font.ttf", "assets/real.ttf");
             // The relative target resolves inside assets/, so the link leads to a trusted file
             // and only the link itself can be refused.
             fs::create_symlink("real.ttf", "assets/font.ttf");
         },
         false},
        {"./assets a symbolic link to a trusted folder",
         [] {
             fs::rename("assets", "real-assets");
             // The folder behind the link keeps its trusted owner and mode, so only the link
             // should be refused.
             fs::create_directory_symlink("real-assets", "assets");
         },
         false},
        {"the file of another user", [] { give_to_nobody("assets/font.ttf"); }, false, true},
        {"./assets of another user", [] { give_to_nobody("assets"); }, false, true},
        {"the working folder of another user", [] { give_to_nobody("."); }, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rule);
        if (r.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
        // The fixture already ran SetUp once, so each row first removes the previous row's changes
        // (such as "." at 0777) and then rebuilds the trusted layout.
        TearDown();
        SetUp();
        r.change();
        // EXPECT rather than ASSERT, so one wrong row does not hide the verdicts on the rows after
        // it.
        EXPECT_EQ(trusted_local_file("assets/font.ttf"), r.trusted);
    }
}

}  // namespace
}  // namespace velmora
