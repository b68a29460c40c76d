/*
 * Keeps timestamped copies of a sealed store file in a private folder beside the store's
 * link-resolved path, named after the store file plus a UTC stamp and an optional counter.
 * keep_backup writes a new copy without overwriting an existing one, and find_backups lists the
 * copies newest first. prune_backups removes old copies by age and count, but also keeps any copy
 * holding accounts that nothing kept holds. reseal_backups and list_backups open copies through a
 * backup_opener, and all folder access goes through open_folder's ownership and mode checks.
 * backup_clock supplies the time that both writing and pruning use.
 */
#include "vault/backups.h"

#include "base/secret.h"
#include "codes/entry.h"
#include "store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_set>

namespace velmora {

namespace {
std::int64_t system_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }
}  // namespace

// Read by keep_backup for the new name and by prune_backups for "today"; replacing this pointer
// changes the time both see.
std::int64_t (*backup_clock)() = system_seconds;

namespace {

constexpr std::int64_t DAY = 24 * 60 * 60;
constexpr std::size_t STAMP_LENGTH = 16;  // yyyymmddThhmmssZ
// The counter loop tries 0, then 2 through this value, so one second holds at most 999 backups.
constexpr unsigned MAX_COUNTER = 1000;    // backups in one second before giving up

// Appends the strerror text for `error`, so callers pass the errno they captured, not a later one.
[[noreturn]] void fail(store_fault kind, const std::string& what, const std::filesystem::path& path, int error) {
    throw store_error(kind, what + " " + path.string() + ": " + std::strerror(error));
}

// Closes the descriptor on scope exit; setting fd to -1 hands ownership elsewhere.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// The backup folder, opened without following a link, and checked to be a
// folder of ours that only we may enter (made so when `create` and missing).
// -1 when it is missing and not to be made.
int open_folder(const std::filesystem::path& folder, bool create) {
    // EEXIST is accepted so an existing folder is reused; its ownership and mode are still checked
    // below.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(store_fault::unwritable, "cannot make the backup folder", folder, errno);
    }
    fd_guard dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) {
        const int error = errno;
        // Missing is only an error when creating; readers treat it as "no backups".
        if (error == ENOENT && !create) return -1;
        struct stat link {};
        // O_NOFOLLOW makes open fail on a link, and lstat tells that case apart so it gets its own
        // error.
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            throw store_error(store_fault::link_refused,
                              folder.string() + " is a symbolic link; backups are never kept through one "
                              "(remove the link)");
        }
        // ELOOP, which O_NOFOLLOW reports for a link, is shown as ENOTDIR here because lstat found
        // no link.
        fail(create ? store_fault::unwritable : store_fault::unreadable, "cannot open the backup folder", folder,
             error == ELOOP ? ENOTDIR : error);
    }
    struct stat info {};
    if (::fstat(dir.fd, &info) != 0) fail(store_fault::unreadable, "cannot open the backup folder", folder, errno);
    if (info.st_uid != ::geteuid()) {
        throw store_error(create ? store_fault::unwritable : store_fault::unreadable,
                          "the backup folder " + folder.string() + " belongs to another user; it is not used");
    }
    // Only we may enter it, whatever the umask or a later chmod made of it.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.fd, 0700) != 0) {
        fail(store_fault::unwritable, "cannot restrict the backup folder", folder, errno);
    }
    const int fd = dir.fd;
    dir.fd = -1;
    return fd;
}

// The time and counter a backup's file name holds, or nothing when the name isn't one.
std::optional<backup_file> parse_backup_name(std::string_view name, std::string_view store_name) {
    const std::string_view full = name;
    // A store named with n characters needs at least n + 1 + 16 characters: name, dot and stamp.
    if (name.size() < store_name.size() + 1 + STAMP_LENGTH || !name.starts_with(store_name) ||
        name[store_name.size()] != '.') {
        return std::nullopt;
    }
    name.remove_prefix(store_name.size() + 1);
    const std::string stamp(name.substr(0, STAMP_LENGTH));
    name.remove_prefix(STAMP_LENGTH);
    std::tm parts{};
    const char* end = ::strptime(stamp.c_str(), "%Y%m%dT%H%M%SZ", &parts);
    if (end == nullptr || *end != '\0') return std::nullopt;
    backup_file file;
    // timegm reads the parts as UTC, matching the stamp's trailing Z.
    file.time = static_cast<std::int64_t>(::timegm(&parts));
    if (!name.empty()) {
        // The suffix is a dot and 1 to 4 digits; counters below 2 are rejected because backup_name
        // never writes them.
        if (name.size() < 2 || name.size() > 5 || name[0] != '.') return std::nullopt;
        for (const char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            file.counter = file.counter * 10 + static_cast<unsigned>(c - '0');
        }
        if (file.counter < 2) return std::nullopt;
    }
    // Only the name backup_name gives: no leading zero, no impossible date.
    if (backup_name(store_name, file.time, file.counter) != full) return std::nullopt;
    return file;
}

// The fingerprints of the accounts in `payload`'s lines.
std::unordered_set<account_fingerprint_bytes, fingerprint_hash> accounts_in(std::string_view payload) {
    std::unordered_set<account_fingerprint_bytes, fingerprint_hash> found;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\n');
        const std::string_view line = payload.substr(0, end);
        if (!line.empty()) {
            try {
                found.insert(account_fingerprint(parse_entry(line)));
            } catch (const entry_error&) {
            }
        }
        if (end == std::string_view::npos) break;
        payload.remove_prefix(end + 1);
    }
    return found;
}

// Unlike accounts_in, a repeated account is counted once per line.
std::size_t account_count(std::string_view payload) {
    std::size_t count = 0;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\n');
        const std::string_view line = payload.substr(0, end);
        if (!line.empty()) {
            try {
                parse_entry(line);
                ++count;
            } catch (const entry_error&) {
            }
        }
        if (end == std::string_view::npos) break;
        payload.remove_prefix(end + 1);
    }
    return count;
}

// A backup's payload, or nothing when it can't be read or opened.
std::optional<locked_secret> open_backup(const backup_file& file, const backup_opener& open) {
    // Any failure, in reading or in opening, gives nothing, so callers can't tell a missing file
    // from a wrong key.
    try {
        const secret bytes = read_file(file.path);
        return open(view(bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The state lives behind a shared_ptr, so every copy of the opener shares one cache of derived
// keys. The key is tried first; only a store_fault::changed failure falls through to the password,
// and any other key failure gives nothing.
backup_opener opener_for(const store_key& key, std::string_view password) {
    struct keys {
        store_key key;
        secret password;
        std::map<std::array<unsigned char, SALT_SIZE>, store_key> derived;
    };
    auto held = std::make_shared<keys>();
    held->key = key;
    held->password = make_secret(password);
    return [held](std::string_view file_bytes) -> std::optional<locked_secret> {
        try {
            // An empty key skips straight to the password path.
            if (!held->key.key.empty()) return unseal_with_key(file_bytes, held->key);
        } catch (const store_error& e) {
            if (e.kind() != store_fault::changed || held->password.empty()) return std::nullopt;
        }
        if (held->password.empty()) return std::nullopt;
        try {
            check_store_form(file_bytes);
            std::array<unsigned char, SALT_SIZE> salt{};
            // The salt is the file's first SALT_SIZE bytes, taken after check_store_form accepted
            // the file; backups sharing a salt derive their key only once.
            std::memcpy(salt.data(), file_bytes.data(), SALT_SIZE);
            auto at = held->derived.find(salt);
            if (at == held->derived.end()) {
                at = held->derived.emplace(salt, key_for_store(file_bytes, view(held->password))).first;
            }
            return unseal_with_key(file_bytes, at->second);
        } catch (const store_error&) {
            return std::nullopt;
        }
    };
}

// Counters 0 and 1 both give the bare stamp, so the first backup of a second has no suffix.
std::string backup_name(std::string_view store_name, std::int64_t time, unsigned counter) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char stamp[32];
    // The stamp is 16 characters for four-digit years; the buffer leaves room beyond that.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string name = std::string(store_name) + "." + stamp;
    if (counter >= 2) name += "." + std::to_string(counter);
    return name;
}

std::filesystem::path backup_folder(const std::filesystem::path& store_path) {
    // Resolving links first puts the backups beside the real store file, not beside a link to it;
    // a bare file name gives ".".
    std::filesystem::path folder = resolve_links(store_path).parent_path();
    if (folder.empty()) folder = ".";
    return folder / BACKUP_FOLDER;
}

std::vector<backup_file> find_backups(const std::filesystem::path& store_path) {
    const std::filesystem::path folder = backup_folder(store_path);
    const std::string store_name = resolve_links(store_path).filename().string();
    // A missing folder yields an empty list rather than an error.
    fd_guard dir{open_folder(folder, false)};
    std::vector<backup_file> found;
    if (dir.fd < 0) return found;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        std::optional<backup_file> file = parse_backup_name(name, store_name);
        struct stat info {};
        // Files are checked through the opened folder without following links, so only regular
        // files whose names parse are listed.
        if (!file || ::fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        file->path = folder / name;
        found.push_back(std::move(*file));
    }
    // Checked after the loop: if the iterator can't open the folder, the loop runs zero times and
    // the error is set.
    if (error) fail(store_fault::unreadable, "cannot read the backup folder", folder, error.value());
    // Newest first; within one second the higher counter was written later, so it comes first.
    std::sort(found.begin(), found.end(), [](const backup_file& a, const backup_file& b) {
        return a.time != b.time ? a.time > b.time : a.counter > b.counter;
    });
    return found;
}

std::filesystem::path keep_backup(const std::filesystem::path& store_path, std::string_view file_bytes) {
    const std::filesystem::path folder = backup_folder(store_path);
    const std::string store_name = resolve_links(store_path).filename().string();
    fd_guard dir{open_folder(folder, true)};
    const std::int64_t now = backup_clock();
    for (unsigned counter = 0; counter <= MAX_COUNTER; counter = counter == 0 ? 2 : counter + 1) {
        const std::string name = backup_name(store_name, now, counter);
        // O_EXCL never overwrites a backup; EEXIST moves on to the next counter.
        fd_guard file{::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) {
            if (errno == EEXIST) continue;
            fail(store_fault::unwritable, "cannot make the backup", folder / name, errno);
        }
        try {
            // Sets exactly 0600 whatever the umask made of the creation mode.
            if (::fchmod(file.fd, 0600) != 0) throw std::system_error(errno, std::generic_category());
            write_all(file.fd, file_bytes);
            if (::fsync(file.fd) != 0) throw std::system_error(errno, std::generic_category());
        } catch (const std::system_error& e) {
            ::unlinkat(dir.fd, name.c_str(), 0);
            fail(store_fault::unwritable, "cannot write the backup", folder / name, e.code().value());
        }
        ::fsync(dir.fd);
        return folder / name;
    }
    // Reached only when every one of the 999 names for this second exists.
    fail(store_fault::unwritable, "cannot name a new backup in", folder, EEXIST);
}

// Returns a message, or nothing when the file on disk matches `file_bytes` byte for byte and,
// given a non-empty key, also unseals with it.
std::optional<std::string> check_backup(const std::filesystem::path& path, std::string_view file_bytes,
                                        const store_key* key) {
    try {
        const secret kept = read_file(path);
        if (view(kept) != file_bytes) return "the backup " + path.string() + " doesn't hold the store it copied";
        if (key != nullptr && !key->key.empty()) unseal_with_key(view(kept), *key);
        return std::nullopt;
    } catch (const std::exception& e) {
        return "the backup " + path.string() + " doesn't check: " + e.what();
    }
}

// The first BACKUPS_KEPT are kept, plus the newest of each day fewer than BACKUP_DAYS days before
// today. Days use floor division so negative times work: t = -1 gives (-1 - 86400 + 1) / 86400 =
// -1.
std::vector<bool> kept_by_age(const std::vector<backup_file>& newest_first, std::int64_t now) {
    std::vector<bool> keep(newest_first.size(), false);
    const std::int64_t today = now >= 0 ? now / DAY : (now - DAY + 1) / DAY;
    std::optional<std::int64_t> last_day;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        const std::int64_t t = newest_first[i].time;
        const std::int64_t day = t >= 0 ? t / DAY : (t - DAY + 1) / DAY;
        if (i < BACKUPS_KEPT) keep[i] = true;
        // The first seen of a day is its newest.
        if (day != last_day && today - day < BACKUP_DAYS) keep[i] = true;
        last_day = day;
    }
    return keep;
}

prune_result prune_backups(const std::filesystem::path& store_path, std::string_view store_payload,
                           const backup_opener& open, bool prune_all) {
    prune_result result;
    const std::vector<backup_file> backups = find_backups(store_path);
    const std::vector<bool> by_age = kept_by_age(backups, backup_clock());
    std::vector<bool> keep = by_age;
    if (!prune_all) {
        // What the store or a kept backup holds is safe; the newest backup
        // holding anything else is kept too, as is every one that can't be
        // read. The kept backups are read only when a candidate holds an
        // account the store lacks: most writes open one backup, not forty.
        auto safe = accounts_in(store_payload);
        // Set once the age-kept backups have been opened and merged into `safe`, so that reading
        // happens at most once per call.
        bool kept_read = false;
        for (std::size_t i = 0; i < backups.size(); ++i) {
            if (keep[i]) continue;
            const std::optional<locked_secret> payload = open_backup(backups[i], open);
            if (!payload) {
                // A backup that can't be opened might hold anything, so it is kept.
                keep[i] = true;
                ++result.kept_for_accounts;
                continue;
            }
            auto held = accounts_in(view(*payload));
            const auto unsafe = [&] {
                return std::any_of(held.begin(), held.end(), [&](const auto& f) { return !safe.contains(f); });
            };
            if (unsafe() && !kept_read) {
                kept_read = true;
                for (std::size_t k = 0; k < backups.size(); ++k) {
                    if (!by_age[k]) continue;
                    // Backups that can't be opened add nothing to `safe`.
                    if (const auto kept = open_backup(backups[k], open)) safe.merge(accounts_in(view(*kept)));
                }
            }
            if (unsafe()) {
                keep[i] = true;
                ++result.kept_for_accounts;
                // Accounts of this kept backup become safe, so older copies holding only the same
                // accounts can go.
                safe.merge(held);
            }
        }
    }
    // Reopened with the same checks; if it is now missing, each removal below is reported as a
    // problem.
    fd_guard dir{open_folder(backup_folder(store_path), false)};
    for (std::size_t i = 0; i < backups.size(); ++i) {
        if (keep[i]) {
            ++result.kept;
            continue;
        }
        // Removed within the folder as it was checked, never through a link.
        const std::string name = backups[i].path.filename().string();
        struct stat info {};
        // Rechecked right before removal, so only a regular file of that name is unlinked.
        if (dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            ::unlinkat(dir.fd, name.c_str(), 0) != 0) {
            result.problems.push_back("cannot remove the old backup " + backups[i].path.string() + ": " +
                                      std::strerror(errno));
            // A backup that couldn't be removed still counts as kept.
            ++result.kept;
            continue;
        }
        ++result.removed;
    }
    return result;
}

std::vector<std::string> reseal_backups(const std::filesystem::path& store_path, const backup_opener& open,
                                        const store_key& key) {
    std::vector<std::string> problems;
    // Backups the opener can't open are skipped without a problem being reported.
    for (const backup_file& file : find_backups(store_path)) {
        const std::optional<locked_secret> payload = open_backup(file, open);
        if (!payload) continue;
        try {
            write_plain_file(file.path, seal_with_key(view(*payload), key));
        } catch (const std::exception& e) {
            problems.push_back("the backup " + file.path.string() + " is still sealed under the old password: " +
                               e.what());
        }
    }
    return problems;
}

std::vector<backup_state> list_backups(const std::filesystem::path& store_path, const backup_opener& open) {
    std::vector<backup_state> states;
    for (backup_file& file : find_backups(store_path)) {
        backup_state state;
        // When the backup can't be opened, opens and accounts keep backup_state's defaults.
        if (const std::optional<locked_secret> payload = open_backup(file, open)) {
            state.opens = true;
            state.accounts = account_count(view(*payload));
        }
        state.file = std::move(file);
        states.push_back(std::move(state));
    }
    return states;
}

// Human-readable UTC form of a backup time.
std::string backup_time_text(std::int64_t time) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace velmora
