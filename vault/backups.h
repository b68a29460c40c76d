// Backups of the store: before each write, the file being replaced is kept as a
// byte copy in ".velmora-backups" beside the store file (beside the file a link
// names), named after the store and the UTC second of the write. A few rules
// say which copies stay. Nothing here prints; failures are store_error.
#pragma once

#include "base/locked_memory.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr const char* BACKUP_FOLDER = ".velmora-backups";
// Retention: the newest BACKUPS_KEPT whatever their age, and the newest of each
// UTC day for BACKUP_DAYS days (today counts as one).
inline constexpr std::size_t BACKUPS_KEPT = 10;
inline constexpr std::int64_t BACKUP_DAYS = 30;

// Test seam: the time backups are named and kept by, in seconds since the epoch.
extern std::int64_t (*backup_clock)();

struct backup_file {
    std::filesystem::path path;
    std::int64_t time = 0;  // seconds since the epoch (UTC), from its name
    unsigned counter = 0;   // 0 for the first backup of its second, then 2, 3, ...
};

// The payload of a backup file's bytes, or nothing when it doesn't open. Never throws.
using backup_opener = std::function<std::optional<locked_secret>(std::string_view file_bytes)>;

// An opener that tries `key` and, for a backup sealed under another salt,
// `password` (when not empty; one derivation per salt).
backup_opener opener_for(const store_key& key, std::string_view password = {});

// "codes.txt.encrypted.20261215T163000Z", and ".2", ".3"... after it for a
// counter from 2 up.
std::string backup_name(std::string_view store_name, std::int64_t time, unsigned counter = 0);

// The folder the backups of the store at `store_path` lie in.
std::filesystem::path backup_folder(const std::filesystem::path& store_path);

// The backups of the store at `store_path`, newest first: regular files of the
// folder named as backup_name names them. None when there is no folder. Throws
// store_error: link_refused when the folder is a symbolic link, unreadable
// when it isn't a folder of ours that can be read.
std::vector<backup_file> find_backups(const std::filesystem::path& store_path);

// Keeps `file_bytes`, the store file about to be replaced, as a new backup
// (mode 0600; the folder made 0700 when missing), flushed to disk, and returns
// its path. Nothing is followed or replaced: a link or a name taken fails or
// moves on to the next counter. Throws store_error (link_refused, unwritable).
std::filesystem::path keep_backup(const std::filesystem::path& store_path, std::string_view file_bytes);

// Why the backup at `path` isn't the copy of `file_bytes` it should be (not
// the same bytes, or when `key` is given, its token's signature doesn't check
// under it), or nothing when it is.
std::optional<std::string> check_backup(const std::filesystem::path& path, std::string_view file_bytes,
                                        const store_key* key);

// Which of `newest_first` the age rule keeps at `now`: the first BACKUPS_KEPT,
// and the newest of each of the last BACKUP_DAYS days.
std::vector<bool> kept_by_age(const std::vector<backup_file>& newest_first, std::int64_t now);

struct prune_result {
    std::size_t removed = 0;
    std::size_t kept = 0;
    std::size_t kept_for_accounts = 0;  // kept only because they hold an account the store lost
    std::vector<std::string> problems;  // backups that couldn't be removed, naming the file
};

// Removes the backups the age rule lets go, except (unless `prune_all`) the
// newest backup holding each account `store_payload` no longer has, and every
// backup `open` can't open (what it holds is unknown). Throws as find_backups.
prune_result prune_backups(const std::filesystem::path& store_path, std::string_view store_payload,
                           const backup_opener& open, bool prune_all = false);

// Seals every backup `open` opens again under `key`, each replaced atomically;
// returns the failures, naming the file (a backup that doesn't open stays as
// it is and is no failure). The caller holds the store lock.
std::vector<std::string> reseal_backups(const std::filesystem::path& store_path, const backup_opener& open,
                                        const store_key& key);

struct backup_state {
    backup_file file;
    bool opens = false;
    std::size_t accounts = 0;  // lines holding an account, when it opens
};

// Every backup, newest first, and whether `open` opens it. Throws as find_backups.
std::vector<backup_state> list_backups(const std::filesystem::path& store_path, const backup_opener& open);

// "2026-12-15 16:30:00 UTC" for a backup's time.
std::string backup_time_text(std::int64_t time);

}  // namespace velmora
