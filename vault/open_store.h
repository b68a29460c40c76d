// An unlocked code store: the one owner of its key, its payload and its accounts
// while the store is open, and the few edits the app makes to it.
#pragma once

#include "codes/entry.h"
#include "store/store.h"
#include "vault/backups.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One non-empty line of the payload, in order: the account it holds, or the
// fault that keeps it from being one (the line is then kept as it is).
struct store_line {
    std::optional<entry> account;
    std::string fault;       // empty when `account` is set
    std::size_t number = 0;  // 1-based line number in the payload, counting blank lines too
    std::size_t start = 0;   // where the line's bytes lie in payload(), without its line feed
    std::size_t length = 0;
};

// An account add() left out because its store line wouldn't read back as it.
struct refused_account {
    std::size_t index = 0;     // its place in the list given to add()
    std::string issuer;        // its names, printable
    std::string account_name;
    std::string reason;        // why, never holding the key
};

// What adding found: how many accounts went in, how many were there already,
// and which were refused.
struct add_result {
    std::size_t added = 0;
    std::size_t already_there = 0;
    std::vector<refused_account> refused;
};

class open_store {
public:
    // Unlocks the store at `path` (symbolic links followed). Throws store_error
    // of the failure's kind, as decrypt_to_lines does: missing, unreadable,
    // too_large, damaged (checked before the key is derived; also a payload
    // that isn't UTF-8), wrong_password. Lines that aren't accounts don't fail
    // the unlock (see store_line::fault).
    static open_store unlock(const std::filesystem::path& path, std::string_view password);

    // Creates a new, empty store at `path` under `password`, under the store
    // lock; throws store_error: exists if a store is there already, or as
    // writing fails.
    static open_store create(const std::filesystem::path& path, std::string_view password);

    // The store at `path`, not unlocked: it lists nothing and every edit
    // throws, but replace() gives it content (Import over a store whose
    // password isn't known, or where there is none yet). Reads nothing.
    static open_store at(const std::filesystem::path& path);

    // Every non-empty line, in store order.
    const std::vector<store_line>& lines() const { return lines_; }

    // The payload bytes as last read or saved.
    std::string_view payload() const { return view(payload_); }

    // Index of the first line whose account is `e`'s (same_account), if any.
    std::optional<std::size_t> find(const entry& e) const;

    // Each edit is saved at once: under the store lock the file is read again;
    // if another process changed it since, the edit is made to that content
    // when this store's key still opens it, and refused (store_error: changed,
    // nothing written, this object unchanged) when it doesn't. Everything an edit
    // doesn't touch stays byte for byte, and every line an edit writes is
    // checked to read back as the account it is meant to hold (store_line_for).
    // `i` is an index into lines().

    // Appends one line per account not already in the store (same key and kind),
    // after a line feed if the payload lacks a final one. An account whose line
    // wouldn't read back is refused (see add_result) and the others still go
    // in. Writes nothing when nothing is appended.
    add_result add(const std::vector<entry>& accounts);
    // Removes line i.
    void remove(std::size_t i);
    // Swaps line i's account with the nearest account before (up) or after it
    // that is pinned as it is (favourites move among favourites, the others
    // among the others); lines between them stay where they are.
    void move_up(std::size_t i);
    void move_down(std::size_t i);
    // Sets the issuer and account name of line i's account: its label and issuer
    // parameter change, nothing else. Throws store_error, writing nothing, when
    // the line would not read back with those names (e.g. names too long).
    void rename(std::size_t i, const std::string& issuer, const std::string& account_name);
    // Pins line i's account to the top of the list, or unpins it: only its
    // pinned parameter changes (line_with_pin). Throws store_error.
    void set_pinned(std::size_t i, bool pinned);
    // Raises line i's counter by one (counter-based accounts only; only the
    // counter's value changes) and returns the new counter. Throws store_error.
    std::uint64_t next_counter(std::size_t i);

    // Replaces the whole payload with `payload`, sealed under `password` with a
    // fresh salt: Import and the change of password. Under the store lock (a
    // caller that read the store under it keeps holding it) the new file is
    // written, read again and opened with the new key. Afterwards this store is
    // open with the new key and payload, so the next edit saves under them.
    // Throws store_error, this object unchanged: password_refused
    // (check_new_password) or not_possible (`payload` not UTF-8) before anything
    // is written, busy, unwritable (the old file stays whole), or whatever the
    // re-read finds when the written file doesn't open to `payload`.
    // A change of password gives `old_password` (this store open under it):
    // then every backup the old key or the old password opens is sealed again
    // under the new key, so the old password opens none of them afterwards.
    // Without it (Import) the backups keep the passwords they had.
    void replace(std::string_view payload, std::string_view password, std::string_view old_password = {});

    // Makes the backup file at `backup` the store, byte for byte, once
    // `password` opens it; the store's file is kept as a backup first, as by
    // every write. Afterwards this store is open with the backup's key and
    // payload. Throws store_error, this object unchanged: the unlock's kinds
    // for the backup (missing, damaged, wrong_password, ...), busy, unwritable.
    void restore(const std::filesystem::path& backup, std::string_view password);

    // What the last write found wrong with the backups, one sentence each
    // naming the file: the file it replaced not kept whole or not opening with
    // the key in hand, a backup not re-sealed or not removed. Empty when all
    // went well. The write itself stands either way.
    const std::vector<std::string>& backup_problems() const { return backup_problems_; }

    // The store's backups, newest first, each checked with this store's key
    // (a locked store's opens none). Throws as find_backups.
    std::vector<backup_state> backups() const { return list_backups(path_, opener_for(key_)); }
    const std::filesystem::path& path() const { return path_; }

    // The last removal, rename or move, while it is the last change this
    // object saved: which it was, and the account's names before it.
    enum class undo_kind { removal, rename, move };
    struct undoable {
        undo_kind kind = undo_kind::removal;
        std::string issuer;
        std::string account_name;
    };
    const std::optional<undoable>& last_undoable() const { return undoable_; }
    // Saves the payload as it was before that change, byte for byte. Throws
    // store_error: not_possible when there is none, changed (nothing written,
    // nothing left to undo) when the store was changed since.
    void undo();

    // Forgets the key, the payload and the accounts (all wiped); the object is
    // then empty and every edit throws (not_possible); replace() still works.
    void close();
    bool is_open() const { return !key_.key.empty(); }

private:
    // The new payload for the current one, or nothing when there is nothing to write.
    using edit = std::function<std::optional<locked_secret>(std::string_view payload)>;
    void save(const edit& change, std::optional<undoable> record = std::nullopt);
    // Replaces the store file's bytes with `bytes`, keeping the file replaced
    // as a backup first and checking it under `old_key` (when given) after.
    void write_store(std::string_view bytes, const store_key* old_key);
    // After a write: the backups the rules let go are removed.
    void prune_after_write();
    undoable record_for(std::size_t i, undo_kind kind) const;
    void replace_line(std::size_t i, std::string_view with, std::optional<undoable> record = std::nullopt);
    void forget_undo();
    void swap_with_next(std::size_t i, undoable record);
    void load(locked_secret payload);

    std::filesystem::path path_;
    store_key key_;
    locked_secret payload_;  // with the key, in locked memory
    std::string file_;  // the store file's bytes as last read or written
    std::vector<store_line> lines_;
    std::vector<std::string> backup_problems_;
    std::optional<undoable> undoable_;
    locked_secret undo_before_, undo_after_;  // the payloads around that change
};

}  // namespace velmora
