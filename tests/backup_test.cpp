// Backups of the store and the undo of an edit: what each write keeps, which
// copies the rules let go, the re-seal of a password change, a restore, and
// folders and names that try to lead a write elsewhere.
#include "store/files.h"
#include "store/store.h"
#include "vault/backups.h"
#include "vault/open_store.h"
#include "tests/fault_of.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::fault_of;
using velmora::test::read_all;
using velmora::test::write_all;

namespace {

// Three accounts used as store lines: A names its issuer both in the label and as a parameter, B
// has neither, and C is a counter-based entry whose counter starts at 7.
const std::string A = "otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example";
const std::string B = "otpauth://totp/bob?secret=GEZDGNBVGY3DQOJQ";
const std::string C = "otpauth://hotp/Site:carol?secret=MFRGGZDFMZTWQ2LK&counter=7";

// Seconds in a day. Dividing a time by it gives its UTC day number, which the retention checks
// below compare.
constexpr std::int64_t DAY = 24 * 60 * 60;
// 2026-12-15 16:30:00 UTC
constexpr std::int64_t NOON_ISH = 1797352200;

// The time the code under test reads while a test runs. It must be a global because backup_clock
// takes a plain function, as the captureless lambda in TearDown shows, so fake_clock can hold no
// state of its own.
std::int64_t fake_now = NOON_ISH;
std::int64_t fake_clock() { return fake_now; }

// Permission bits of `p` itself: lstat does not follow a link, and the mask drops the file-type
// bits so the result compares to plain octal modes such as 0600.
mode_t mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

// Each test gets a fresh temporary folder with the store path inside it, and the fake clock reset
// to NOON_ISH and wired in as the backup clock. TearDown puts back a clock on real time so no
// later test inherits the fake one.
struct Backups : velmora::test::TempFolder {
    fs::path store;
    void SetUp() override {
        TempFolder::SetUp();
        store = dir / "codes.txt.encrypted";
        fake_now = NOON_ISH;
        backup_clock = fake_clock;
    }
    void TearDown() override {
        backup_clock = +[] { return static_cast<std::int64_t>(std::time(nullptr)); };
        TempFolder::TearDown();
    }
    // A store holding `payload` under "pw", written without the code under test.
    void plant(const std::string& payload, const std::string& password = "pw") {
        write_all(store, seal_store(payload, password));
    }
    // Backups of the store as the listing reports them, each tried with `password` and an empty
    // key, so every open derives its key from the password alone.
    std::vector<backup_state> listed(const std::string& password) {
        store_key none;
        return list_backups(store, opener_for(none, password));
    }
    fs::path folder() const { return dir / BACKUP_FOLDER; }
};

// The UTC second is written as yyyymmddThhmmssZ after the store's file name, a counter is appended
// with a dot when given, and time 0 gives the epoch's stamp.
TEST(BackupNames, AreTheStoreTheUtcSecondAndACounter) {
    EXPECT_EQ(backup_name("codes.txt.encrypted", NOON_ISH), "codes.txt.encrypted.20261215T163000Z");
    EXPECT_EQ(backup_name("codes.txt.encrypted", NOON_ISH, 2), "codes.txt.encrypted.20261215T163000Z.2");
    EXPECT_EQ(backup_name("s", 0), "s.19700101T000000Z");
}

// The folder first copies the temp folder's attributes, then is narrowed to owner-only
// permissions, 0700, the mode the writes below leave it in.
TEST_F(Backups, OnlyWellFormedNamesOfThisStoreAreBackups) {
    fs::create_directory(folder(), dir);
    fs::permissions(folder(), fs::perms::owner_all);
    const std::string stamp = "20261215T163000Z";
    struct row { std::string name; bool is_backup; };
    const row rows[] = {
        {"codes.txt.encrypted." + stamp, true},
        {"codes.txt.encrypted." + stamp + ".2", true},
        {"codes.txt.encrypted." + stamp + ".17", true},
        {"codes.txt.encrypted." + stamp + ".1", false},    // counters start at 2
        {"codes.txt.encrypted." + stamp + ".02", false},   // no leading zero
        {"codes.txt.encrypted." + stamp + ".x", false},
        {"codes.txt.encrypted.20261315T163000Z", false},   // month 13
        {"codes.txt.encrypted.20261215T163000", false},    // no Z
        {"other.encrypted." + stamp, false},               // another store's
        {"codes.txt." + stamp, false},
        {".codes.txt.encrypted." + stamp, false},
    };
    // Every row gets the same one-byte file, so only its name decides whether it counts.
    for (const row& r : rows) write_all(folder() / r.name, "x");
    // A link with a backup's name is no backup.
    fs::create_symlink(dir / "elsewhere", folder() / ("codes.txt.encrypted.20261214T000000Z"));
    std::vector<std::string> found;
    for (const backup_file& f : find_backups(store)) found.push_back(f.path.filename().string());
    // Newest first, and within one second the higher counter first, compared as numbers: ".17"
    // comes before ".2" though as text it would sort after it. The plain name, the first taken in
    // that second, comes last.
    const std::vector<std::string> expected = {"codes.txt.encrypted." + stamp + ".17",
                                               "codes.txt.encrypted." + stamp + ".2",
                                               "codes.txt.encrypted." + stamp};
    EXPECT_EQ(found, expected);
}

TEST_F(Backups, ADayOfEditsLeavesABackupOfEachStateAndEachOpens) {
    plant(A + "\n");
    open_store s = open_store::unlock(store, "pw");
    std::vector<std::string> states = {std::string(s.payload())};
    // A time of day on NOON_ISH's date: NOON_ISH less 16 h 30 min is that day's midnight, so at(8,
    // 5) gives 08:05:00 and the stamp 080500Z.
    const auto at = [&](int hour, int minute) { fake_now = NOON_ISH - 16 * 3600 - 30 * 60 + hour * 3600 + minute * 60; };

    at(8, 5);
    // Each edit writes the store and copies the state it replaces, so a backup's stamp is the time
    // of the edit and its content the state before it.
    s.add({parse_entry(B), parse_entry(C)});
    states.push_back(std::string(s.payload()));
    at(9, 0);
    s.next_counter(2);
    states.push_back(std::string(s.payload()));
    at(9, 0);  // the same second: a counter tells them apart
    s.rename(1, "Bank", "bob");
    states.push_back(std::string(s.payload()));
    at(12, 30);
    s.move_up(1);
    states.push_back(std::string(s.payload()));
    at(17, 45);
    s.remove(0);
    EXPECT_TRUE(s.backup_problems().empty());

    // Five edits leave five backups. The remove at 17:45 copied the state after move_up, and the
    // oldest, from 08:05, holds the planted A alone, hence the final count of 1 below.
    const std::vector<backup_state> kept = listed("pw");
    ASSERT_EQ(kept.size(), 5u);
    const std::vector<std::string> names = {
        "codes.txt.encrypted.20261215T174500Z", "codes.txt.encrypted.20261215T123000Z",
        "codes.txt.encrypted.20261215T090000Z.2", "codes.txt.encrypted.20261215T090000Z",
        "codes.txt.encrypted.20261215T080500Z"};
    const std::size_t accounts[] = {3, 3, 3, 3, 1};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(kept[i].file.path.filename().string(), names[i]);
        EXPECT_TRUE(kept[i].opens);
        EXPECT_EQ(kept[i].accounts, accounts[i]);
        // Each is a byte copy of a state the store was in, newest first.
        EXPECT_EQ(std::string(view(unseal_store(read_all(kept[i].file.path), "pw"))), states[states.size() - 1 - i]);
        // Every backup is owner-only, and the folder holding them is 0700.
        EXPECT_EQ(mode_of(kept[i].file.path), 0600u);
    }
    EXPECT_EQ(mode_of(folder()), 0700u);
    // A wrong password still lists the files but opens none of them.
    EXPECT_FALSE(listed("other")[0].opens);
}

TEST(BackupRetention, KeepsTheNewestTenAndTheNewestOfEachOfThirtyDays) {
    // Newest first: twelve today, then one or two a day going back 40 days.
    std::vector<backup_file> files;
    // Twelve today a minute apart, all within NOON_ISH's day, then two per earlier day a minute
    // apart.
    for (int i = 0; i < 12; ++i) files.push_back({"", NOON_ISH - i * 60, 0});
    for (int d = 1; d <= 40; ++d) {
        files.push_back({"", NOON_ISH - d * DAY, 0});
        files.push_back({"", NOON_ISH - d * DAY - 60, 0});
    }
    // kept_by_age decides on times alone, so the paths stay empty.
    const std::vector<bool> keep = kept_by_age(files, NOON_ISH);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const bool newest_ten = i < 10;
        // Whole UTC calendar days, not 24-hour spans: a file from yesterday at 23:59 counts as one
        // day back.
        const std::int64_t days_back = (NOON_ISH / DAY) - (files[i].time / DAY);
        // The list runs newest first, so a file is the newest of its day when the one before it
        // lies on another day.
        const bool newest_of_its_day = i == 0 || files[i - 1].time / DAY != files[i].time / DAY;
        EXPECT_EQ(keep[i], newest_ten || (newest_of_its_day && days_back < BACKUP_DAYS));
    }
    // Today's newest is already among the ten, so the day rule adds one file for each of days 1 to
    // 29. Of each day's pair only the first listed is kept, and days 30 to 40 keep nothing.
    EXPECT_EQ(std::count(keep.begin(), keep.end(), true), 10 + 29);
}

TEST_F(Backups, PruningKeepsTheLastCopyOfARemovedAccountUnlessAskedNotTo) {
    plant(A + "\n" + B + "\n");
    open_store s = open_store::unlock(store, "pw");
    s.remove(1);  // B is gone from the store; its only copy is this backup
    // The remove left exactly one backup, the copy that still holds A and B.
    const fs::path only_copy = find_backups(store).at(0).path;
    // Many counter presses over 40 days push that backup out of every age rule.
    s.add({parse_entry(C)});
    // Forty days of three presses each, ten minutes apart, add 120 backups whose times move the
    // earlier ones out of the day window.
    for (int d = 0; d < 40; ++d) {
        for (int k = 0; k < 3; ++k) {
            fake_now += 600;
            s.next_counter(1);
        }
        fake_now += DAY;
    }
    // The age rule alone would keep the newest ten and one a day; the only copy of B stays besides.
    const std::vector<backup_file> kept = find_backups(store);
    EXPECT_TRUE(fs::exists(only_copy));
    const std::vector<bool> by_age = kept_by_age(kept, fake_now - DAY);  // as at the last write
    // Everything the age rule keeps plus exactly one more: the oldest file, which the rule alone
    // would drop.
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(std::count(by_age.begin(), by_age.end(), true)) + 1);
    EXPECT_FALSE(by_age.back());
    EXPECT_EQ(kept.back().path, only_copy);
    // Restoring it brings B back.
    open_store::at(store).restore(only_copy, "pw");
    EXPECT_NE(std::string(view(unseal_store(read_all(store), "pw"))).find(B), std::string::npos);
    // Asked to, the pruning lets it go with the age rule.
    open_store again = open_store::unlock(store, "pw");
    // The restored payload is A then B, so the last line is B. This remove also writes a backup of
    // its own.
    again.remove(again.lines().size() - 1);  // B gone again
    // Sixty days on, every backup is past the day window, so only the newest-ten rule can keep
    // any.
    fake_now += 60 * DAY;
    // The final true lets the last copies of removed accounts go as well, which leaves exactly
    // BACKUPS_KEPT files.
    const prune_result pruned = prune_backups(store, again.payload(), opener_for(store_key{}, "pw"), true);
    EXPECT_GT(pruned.removed, 0u);
    EXPECT_EQ(find_backups(store).size(), BACKUPS_KEPT);
}

TEST_F(Backups, AnOlderCopyOfARemovedAccountGoesWhenANewerKeptBackupHoldsIt) {
    plant(A + "\n" + B + "\n" + C + "\n");
    open_store s = open_store::unlock(store, "pw");
    // Twelve presses in the same fake second each leave a backup that still holds B.
    for (int i = 0; i < 12; ++i) s.next_counter(2);
    s.remove(1);  // B now lies in all thirteen backups, ten of which the age rule keeps
    const std::vector<backup_file> kept = find_backups(store);
    // Only the age rule's ten remain. No extra is kept for B because the newest backup, index 0,
    // holds it and is kept anyway.
    EXPECT_EQ(kept.size(), BACKUPS_KEPT);
    EXPECT_NE(std::string(view(unseal_store(read_all(kept.at(0).path), "pw"))).find(B), std::string::npos);
}

TEST_F(Backups, ABackupNoKeyOpensIsNeverPrunedByAge) {
    plant(A + "\n");
    fs::create_directory(folder());
    // A backup ninety days old, sealed under a password the store doesn't use.
    const fs::path foreign = folder() / backup_name("codes.txt.encrypted", NOON_ISH - 90 * DAY);
    write_all(foreign, seal_store(B + "\n", "a password long forgotten"));
    open_store s = open_store::unlock(store, "pw");
    // Each add brings a new account whose secret differs only in its last letter, and each leaves
    // a backup.
    for (int i = 0; i < 12; ++i) {
        s.add({parse_entry("otpauth://totp/n?secret=MFRGGZDFMZTWQ2L" + std::string(1, static_cast<char>('A' + i)))});
    }
    // Of our twelve the age rule keeps ten; the one no key opens stays besides.
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(find_backups(store).size(), BACKUPS_KEPT + 1);
}

TEST_F(Backups, AfterAPasswordChangeTheOldPasswordOpensNoBackup) {
    // One backup from an earlier store under the same password but another salt.
    fs::create_directory(folder());
    // Sealed apart from the planted store, so under another salt even with the same password.
    write_all(folder() / backup_name("codes.txt.encrypted", NOON_ISH - DAY), seal_store(C + "\n", "leaked"));
    plant(A + "\n", "leaked");
    open_store s = open_store::unlock(store, "leaked");
    s.add({parse_entry(B)});
    // Five seconds between writes give each backup its own stamp.
    fake_now += 5;
    s.remove(0);
    fake_now += 5;
    // The third argument is the current password. Backups it opens are re-sealed under "fresh",
    // including the earlier store's one.
    s.replace(s.payload(), "fresh", "leaked");
    EXPECT_TRUE(s.backup_problems().empty());
    const std::vector<backup_state> fresh = listed("fresh");
    // One backup each from the add, the remove and the change itself, plus the earlier store's
    // backup.
    ASSERT_EQ(fresh.size(), 4u);
    for (const backup_state& b : fresh) EXPECT_TRUE(b.opens) << b.file.path;
    for (const backup_state& b : listed("leaked")) EXPECT_FALSE(b.opens) << b.file.path;
    for (const backup_state& b : fresh) EXPECT_EQ(mode_of(b.file.path), 0600u);
    // The states are as they were: the oldest of this store held A alone.
    EXPECT_EQ(std::string(view(unseal_store(read_all(fresh[2].file.path), "fresh"))), A + "\n");
    // The oldest, from a day earlier, is the earlier store's backup and still holds C alone.
    EXPECT_EQ(std::string(view(unseal_store(read_all(fresh[3].file.path), "fresh"))), C + "\n");
}

TEST_F(Backups, AnImportLeavesTheBackupsUnderThePasswordTheyHad) {
    plant(A + "\n", "old");
    open_store s = open_store::unlock(store, "old");
    s.add({parse_entry(B)});
    s.replace(B + "\n", "transfer");  // Import: no old password given
    const std::vector<backup_state> old = listed("old");
    // One backup from the add and one from the replace, both still sealed under "old".
    ASSERT_EQ(old.size(), 2u);
    for (const backup_state& b : old) EXPECT_TRUE(b.opens) << b.file.path;
    for (const backup_state& b : listed("transfer")) EXPECT_FALSE(b.opens) << b.file.path;
}

TEST_F(Backups, ARestoreBringsBackAStateAndKeepsTheStoreItReplaces) {
    plant(A + "\n");
    open_store s = open_store::unlock(store, "pw");
    s.add({parse_entry(B)});
    // The payload with A and B, the state the first remove replaces.
    const std::string two = std::string(s.payload());
    // Both removes fall in the next second, and the second of them takes the ".2" name. Newest
    // first the backups are: B alone, A and B, then A alone from the add.
    fake_now += 1;
    s.remove(0);
    s.remove(0);
    const std::string before_restore = read_all(store);
    const fs::path with_two = find_backups(store).at(1).path;  // taken as B went

    // A wrong password is refused before anything is written.
    EXPECT_EQ(fault_of([&] { s.restore(with_two, "wrong"); }), "wrong-password");
    EXPECT_EQ(read_all(store), before_restore);
    s.restore(with_two, "pw");
    EXPECT_EQ(std::string(s.payload()), two);
    EXPECT_EQ(s.lines().size(), 2u);
    // The restore copies the backup's bytes unchanged, so the store is sealed exactly as that
    // backup was.
    EXPECT_EQ(read_all(store), read_all(with_two));
    // The store as it was before the restore is the newest backup.
    EXPECT_EQ(read_all(find_backups(store).at(0).path), before_restore);
    // And the restored store takes edits.
    s.remove(0);
    // A is the first of the restored two, so removing index 0 leaves B alone.
    EXPECT_EQ(std::string(view(unseal_store(read_all(store), "pw"))), B + "\n");
}

TEST_F(Backups, AStoreBehindALinkKeepsItsBackupsBesideTheFileItNames) {
    fs::create_directory(dir / "synced");
    write_all(dir / "synced" / "real.encrypted", seal_store(A + "\n", "pw"));
    // A relative link, resolved from the folder that holds it.
    fs::create_symlink("synced/real.encrypted", store);
    open_store s = open_store::unlock(store, "pw");
    s.add({parse_entry(B)});
    // No backup folder appears next to the link itself.
    EXPECT_FALSE(fs::exists(folder()));
    const std::vector<backup_file> kept = find_backups(store);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path.parent_path(), dir / "synced" / BACKUP_FOLDER);
    EXPECT_EQ(kept[0].path.filename().string(), backup_name("real.encrypted", NOON_ISH));
    EXPECT_TRUE(fs::is_symlink(store));
}

TEST_F(Backups, ABackupFolderThatIsALinkStopsTheWrite) {
    plant(A + "\n");
    fs::create_directory(dir / "elsewhere");
    // folder() is a link to a real, empty folder.
    fs::create_symlink("elsewhere", folder());
    open_store s = open_store::unlock(store, "pw");
    const std::string before = read_all(store);
    // The edit is refused before it writes: the store keeps its bytes, nothing lands through the
    // link, and even listing refuses.
    EXPECT_EQ(fault_of([&] { s.add({parse_entry(B)}); }), "link-refused");
    EXPECT_EQ(read_all(store), before);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(fault_of([&] { find_backups(store); }), "link-refused");
}

TEST_F(Backups, ANameTakenByALinkIsPassedByAndALooseFolderClosed) {
    plant(A + "\n");
    fs::create_directory(folder());
    // The folder starts open to everyone.
    fs::permissions(folder(), fs::perms::all);
    const fs::path bait = dir / "bait";
    // A dangling link sits on the very name the next backup would take.
    fs::create_symlink(bait, folder() / backup_name("codes.txt.encrypted", NOON_ISH));
    open_store s = open_store::unlock(store, "pw");
    // The write passes that name without following the link, takes counter 2, and narrows the
    // folder to 0700.
    s.add({parse_entry(B)});
    EXPECT_FALSE(fs::exists(bait));
    EXPECT_TRUE(fs::exists(folder() / backup_name("codes.txt.encrypted", NOON_ISH, 2)));
    EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(Backups, ABackupThatIsNotTheFileItCopiedIsReported) {
    plant(A + "\n");
    const std::string bytes = read_all(store);
    // `key` fits the planted store. `other` comes from a store sealed separately under the same
    // password, so under another salt.
    const store_key key = key_for_store(bytes, "pw");
    const store_key other = key_for_store(seal_store("", "pw"), "pw");
    std::string flipped = bytes;
    // One bit flipped near the end of the sealed bytes.
    flipped[flipped.size() - 5] ^= 1;
    write_all(dir / "same", bytes);
    write_all(dir / "flipped", flipped);
    struct row { const char* name; const char* file; std::string expected_bytes; const store_key* key; bool ok; };
    const row rows[] = {
        {"a true copy checks under its key", "same", bytes, &key, true},
        {"a true copy checks with no key in hand", "same", bytes, nullptr, true},
        {"other bytes than the store's fail", "flipped", bytes, nullptr, false},
        {"a changed token fails its signature", "flipped", flipped, &key, false},
        {"a key of another salt fails", "same", bytes, &other, false},
        {"a missing backup fails", "missing", bytes, nullptr, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A returned value is a reported problem, so a row passes when the value's absence matches
        // `ok`.
        EXPECT_EQ(!check_backup(dir / r.file, r.expected_bytes, r.key).has_value(), r.ok);
    }
}

// Undo: the last removal, rename or move comes back byte for byte.
struct Undo : Backups {};

TEST_F(Undo, PutsTheLineBackByteForByte) {
    // Carriage returns, a blank line and no final line feed: all must come back.
    const std::string payload = A + "\r\n\n" + B + "\n" + C;
    struct row {
        const char* name;
        std::function<void(open_store&)> edit;
        open_store::undo_kind kind;
        std::string issuer;
    };
    // Indices count accounts, not lines, and the blank line takes none. So remove(1) hits B, whose
    // label has no issuer, hence its empty issuer.
    const row rows[] = {
        {"remove", [](open_store& s) { s.remove(1); }, open_store::undo_kind::removal, ""},
        {"remove the last", [](open_store& s) { s.remove(2); }, open_store::undo_kind::removal, "Site"},
        {"rename", [](open_store& s) { s.rename(0, "New", "name"); }, open_store::undo_kind::rename, "Example"},
        {"move up", [](open_store& s) { s.move_up(2); }, open_store::undo_kind::move, "Site"},
        {"move down", [](open_store& s) { s.move_down(0); }, open_store::undo_kind::move, "Example"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plant(payload);
        open_store s = open_store::unlock(store, "pw");
        // A fresh unlock has nothing to undo.
        EXPECT_FALSE(s.last_undoable());
        r.edit(s);
        ASSERT_TRUE(s.last_undoable());
        EXPECT_EQ(s.last_undoable()->kind, r.kind);
        EXPECT_EQ(s.last_undoable()->issuer, r.issuer);
        EXPECT_NE(std::string(s.payload()), payload);
        // The undo writes the store too, so both the payload in memory and the file on disk match
        // the planted bytes.
        s.undo();
        EXPECT_EQ(std::string(s.payload()), payload);
        EXPECT_EQ(std::string(view(unseal_store(read_all(store), "pw"))), payload);
        EXPECT_FALSE(s.last_undoable());
        // An undo is used up once done.
        EXPECT_EQ(fault_of([&] { s.undo(); }), "not-possible");
    }
}

TEST_F(Undo, OnlyTheLastChangeAndOnlyWhileTheStoreIsAsItLeftIt) {
    plant(A + "\n" + C + "\n");
    open_store s = open_store::unlock(store, "pw");
    // Another change of ours after it: nothing to undo.
    s.remove(0);
    // A counter press is a change of its own, so the removal before it can no longer be undone.
    s.next_counter(0);
    EXPECT_FALSE(s.last_undoable());
    EXPECT_EQ(fault_of([&] { s.undo(); }), "not-possible");

    // Another process's change after it: refused, nothing written.
    plant(A + "\n" + C + "\n");
    open_store mine = open_store::unlock(store, "pw");
    open_store theirs = open_store::unlock(store, "pw");
    mine.remove(0);
    theirs.add({parse_entry(B)});
    const std::string before = read_all(store);
    // Theirs wrote after mine's removal, so the file is no longer as that removal left it.
    EXPECT_EQ(fault_of([&] { mine.undo(); }), "changed");
    EXPECT_EQ(read_all(store), before);
    // The refused undo is dropped, not kept for a later try.
    EXPECT_FALSE(mine.last_undoable());

    // The lock forgets it.
    open_store closed = open_store::unlock(store, "pw");
    closed.remove(0);
    // Closing the handle drops the undo it held.
    closed.close();
    EXPECT_FALSE(closed.last_undoable());
}

}  // namespace
