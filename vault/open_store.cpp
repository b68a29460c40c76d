#include "vault/open_store.h"

#include "store/files.h"
#include "vault/backups.h"
#include "base/utf8.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <unordered_set>

namespace velmora {
namespace {

// A line's text within `payload`.
std::string_view text_of(std::string_view payload, const store_line& line) {
    return payload.substr(line.start, line.length);
}

// Every non-empty line of `payload`, where it lies, not yet parsed.
std::vector<store_line> split_payload(std::string_view payload) {
    std::vector<store_line> lines;
    std::size_t start = 0;
    for (std::size_t number = 1; start < payload.size(); ++number) {
        std::size_t end = payload.find('\n', start);
        if (end == std::string_view::npos) end = payload.size();
        if (end > start) {
            store_line line;
            line.number = number;
            line.start = start;
            line.length = end - start;
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

void parse_line(std::string_view payload, store_line& line) {
    try {
        line.account = parse_entry(text_of(payload, line));
    } catch (const entry_error& fault) {
        line.fault = fault.what();
    }
}

// Every non-empty line of `payload`, parsed. Not UTF-8 is the one fault of a
// whole payload (it can't be unlocked), so it is checked by the caller.
std::vector<store_line> parse_lines(std::string_view payload) {
    std::vector<store_line> lines = split_payload(payload);
    for (store_line& line : lines) parse_line(payload, line);
    return lines;
}

// Where a line this store saw (its exact text, the `occurrence`-th line with
// that text) lies in `payload` now; throws when another process removed or
// changed it.
store_line locate(std::string_view payload, std::string_view text, std::size_t occurrence) {
    std::size_t seen = 0;
    for (const store_line& line : split_payload(payload)) {
        if (text_of(payload, line) == text && seen++ == occurrence) return line;
    }
    throw store_error(store_fault::changed,
                      "that account was changed or removed by another Velmora since; nothing was saved");
}

// How many lines before line i have the same text: with the text it names the
// line even when the lines before it moved.
std::size_t occurrence_of(std::string_view payload, const std::vector<store_line>& lines, std::size_t i) {
    const std::string_view text = text_of(payload, lines.at(i));
    std::size_t before = 0;
    for (std::size_t k = 0; k < i; ++k) {
        if (text_of(payload, lines[k]) == text) ++before;
    }
    return before;
}

locked_secret replaced(std::string_view payload, std::size_t start, std::size_t length, std::string_view with) {
    locked_secret out;
    out.reserve(payload.size() - length + with.size());
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(start));
    out.insert(out.end(), with.begin(), with.end());
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(start + length), payload.end());
    return out;
}

[[noreturn]] void not_utf8() { throw store_error(store_fault::damaged, "its content is not UTF-8 text"); }

}  // namespace

open_store open_store::unlock(const std::filesystem::path& path, std::string_view password) {
    open_store store;
    store.path_ = path;
    const secret file = read_file(path);
    store.file_.assign(file.begin(), file.end());
    store.key_ = key_for_store(store.file_, password);
    locked_secret payload = unseal_with_key(store.file_, store.key_);
    if (!is_valid_utf8(view(payload))) not_utf8();
    store.load(std::move(payload));
    return store;
}

open_store open_store::at(const std::filesystem::path& path) {
    open_store store;
    store.path_ = path;
    return store;
}

open_store open_store::create(const std::filesystem::path& path, std::string_view password) {
    open_store store;
    store.path_ = path;
    const store_lock lock(path);
    std::error_code error;
    if (std::filesystem::exists(resolve_links(path), error)) {
        throw store_error(store_fault::exists, "there is a store " + path.string() + " already; nothing was created");
    }
    store.key_ = new_store_key(password);
    store.file_ = seal_with_key("", store.key_);
    store.write_store(store.file_, nullptr);
    store.load(locked_secret{});
    return store;
}

// The one place the store file's bytes are replaced: every edit, every
// replacement of the whole payload, a restore and every new store come here,
// under the store lock. The file replaced is kept as a backup first; when that
// can't be done nothing is written.
void open_store::write_store(std::string_view bytes, const store_key* old_key) {
    backup_problems_.clear();
    std::optional<secret> old;
    try {
        old = read_file(path_);
    } catch (const store_error& e) {
        // A file we can't read is no store of ours to keep; a missing one, nothing.
        if (e.kind() != store_fault::missing) {
            backup_problems_.push_back("the file replaced couldn't be kept as a backup: " + std::string(e.what()));
        }
    }
    std::filesystem::path kept;
    if (old) {
        try {
            kept = keep_backup(path_, view(*old));
        } catch (const store_error& e) {
            throw store_error(e.kind(), e.detail() + "; without a backup of the store nothing was written");
        }
    }
    write_file_atomically(path_, bytes);
    if (old) {
        if (std::optional<std::string> problem = check_backup(kept, view(*old), old_key)) {
            backup_problems_.push_back(std::move(*problem));
        }
    }
}

void open_store::prune_after_write() {
    try {
        prune_result pruned = prune_backups(path_, payload(), opener_for(key_));
        for (std::string& problem : pruned.problems) backup_problems_.push_back(std::move(problem));
    } catch (const std::exception& e) {
        backup_problems_.push_back(std::string("the old backups couldn't be sorted out: ") + e.what());
    }
}

void open_store::load(locked_secret payload) {
    // An edit changes a line or two: every other line keeps what it parsed to
    // before (an edit shifts a line by one place at most), and only new text is parsed.
    std::vector<store_line> lines = split_payload(view(payload));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view text = text_of(view(payload), lines[k]);
        const store_line* same = nullptr;
        for (const std::size_t at : {k, k + 1, k - 1}) {
            if (at < lines_.size() && text_of(view(payload_), lines_[at]) == text) {
                same = &lines_[at];
                break;
            }
        }
        if (same != nullptr) {
            lines[k].account = same->account;
            lines[k].fault = same->fault;
        } else {
            parse_line(view(payload), lines[k]);
        }
    }
    payload_ = std::move(payload);
    lines_ = std::move(lines);
}

std::optional<std::size_t> open_store::find(const entry& e) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].account && same_account(*lines_[i].account, e)) return i;
    }
    return std::nullopt;
}

void open_store::save(const edit& change, std::optional<undoable> record) {
    if (!is_open()) throw store_error(store_fault::not_possible, "the store is locked; unlock it first");
    backup_problems_.clear();
    const store_lock lock(path_);
    const secret file = read_file(path_);
    locked_secret current;
    if (view(file) == file_) {
        current = payload_;
    } else {
        // Another process saved since: edit what it left, if our key still opens it.
        try {
            current = unseal_with_key(view(file), key_);
        } catch (const store_error& e) {
            if (e.kind() != store_fault::changed && e.kind() != store_fault::wrong_password) throw;
            throw store_error(store_fault::changed, "the store was sealed under another password since it was "
                                                    "unlocked; nothing was saved (lock and unlock again)");
        }
        if (!is_valid_utf8(view(current))) not_utf8();
    }
    std::optional<locked_secret> changed = change(view(current));
    if (!changed) {
        // Nothing to write; what another process saved is shown all the same.
        file_.assign(file.begin(), file.end());
        load(std::move(current));
        return;
    }
    std::string sealed = seal_with_key(view(*changed), key_);
    write_store(sealed, &key_);
    file_ = std::move(sealed);
    if (record) {
        undo_before_ = std::move(current);
        undo_after_ = *changed;
    } else {
        undo_before_ = undo_after_ = locked_secret{};
    }
    undoable_ = std::move(record);
    load(std::move(*changed));
    prune_after_write();
}

void open_store::replace(std::string_view payload, std::string_view password, std::string_view old_password) {
    check_new_password(password);
    if (!is_valid_utf8(payload)) {
        throw store_error(store_fault::not_possible, "the new content is not UTF-8 text; nothing was written");
    }
    locked_secret fresh = make_locked(payload);  // `payload` may lie in this store's own
    store_key key = new_store_key(password);
    std::string sealed = seal_with_key(view(fresh), key);

    const store_lock lock(path_);
    write_store(sealed, is_open() ? &key_ : nullptr);
    // Read again: the file as it is now must open with the new key to the new payload.
    const secret written = read_file(path_);
    if (view(unseal_with_key(view(written), key)) != view(fresh)) {
        throw store_error(store_fault::unwritable, "the store written to " + path_.string() +
                                                       " doesn't read back as it was written");
    }
    // What the old key opened, the new one opens instead: a password changed
    // because it leaked opens no backup afterwards.
    if (is_open() && !old_password.empty()) {
        try {
            for (std::string& problem : reseal_backups(path_, opener_for(key_, old_password), key)) {
                backup_problems_.push_back(std::move(problem));
            }
        } catch (const std::exception& e) {
            backup_problems_.push_back(std::string("the backups couldn't be sealed under the new password: ") +
                                       e.what());
        }
    }
    key_ = std::move(key);
    file_ = std::move(sealed);
    forget_undo();
    load(std::move(fresh));
    prune_after_write();
}

void open_store::restore(const std::filesystem::path& backup, std::string_view password) {
    const secret bytes = read_file(backup);
    store_key key = key_for_store(view(bytes), password);
    locked_secret payload = unseal_with_key(view(bytes), key);
    if (!is_valid_utf8(view(payload))) not_utf8();

    const store_lock lock(path_);
    write_store(view(bytes), is_open() ? &key_ : nullptr);
    const secret written = read_file(path_);
    if (view(written) != view(bytes)) {
        throw store_error(store_fault::unwritable, "the store written to " + path_.string() +
                                                       " doesn't read back as the backup it restores");
    }
    key_ = std::move(key);
    file_.assign(bytes.begin(), bytes.end());
    forget_undo();
    load(std::move(payload));
    prune_after_write();
}

void open_store::forget_undo() {
    undoable_.reset();
    undo_before_ = undo_after_ = locked_secret{};
}

open_store::undoable open_store::record_for(std::size_t i, undo_kind kind) const {
    undoable record;
    record.kind = kind;
    if (i < lines_.size() && lines_[i].account) {
        record.issuer = lines_[i].account->issuer;
        record.account_name = lines_[i].account->account_name;
    }
    return record;
}

void open_store::undo() {
    if (!undoable_) throw store_error(store_fault::not_possible, "there is nothing to undo");
    const locked_secret before = undo_before_, after = undo_after_;
    forget_undo();
    save([&](std::string_view payload) -> std::optional<locked_secret> {
        if (payload != view(after)) {
            throw store_error(store_fault::changed, "the store was changed since; nothing was undone");
        }
        return before;
    });
}

add_result open_store::add(const std::vector<entry>& accounts) {
    // Each account's line is made and checked once, before the lock is taken.
    add_result result;
    std::vector<std::optional<secret>> made(accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        try {
            made[i] = store_line_for(accounts[i]);
        } catch (const entry_error& fault) {
            result.refused.push_back({i, printable_text(accounts[i].issuer), printable_text(accounts[i].account_name),
                                      fault.what()});
        }
    }
    save([&](std::string_view payload) -> std::optional<locked_secret> {
        result.added = result.already_there = 0;
        std::unordered_set<account_fingerprint_bytes, fingerprint_hash> known;
        for (const store_line& line : parse_lines(payload)) {
            if (line.account) known.insert(account_fingerprint(*line.account));
        }
        std::size_t room = payload.size() + 1;
        for (const std::optional<secret>& line : made) room += line ? line->size() + 1 : 0;
        locked_secret out;
        out.reserve(room);  // one buffer of locked pages, not one per doubling
        out.insert(out.end(), payload.begin(), payload.end());
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            if (!made[i]) continue;
            if (!known.insert(account_fingerprint(accounts[i])).second) {
                ++result.already_there;
                continue;
            }
            if (!out.empty() && out.back() != '\n') out.push_back('\n');
            out.insert(out.end(), made[i]->begin(), made[i]->end());
            out.push_back('\n');
            ++result.added;
        }
        if (result.added == 0) return std::nullopt;
        return out;
    });
    return result;
}

void open_store::remove(std::size_t i) {
    const secret text = make_secret(text_of(view(payload_), lines_.at(i)));
    const std::size_t occurrence = occurrence_of(view(payload_), lines_, i);
    save([&](std::string_view payload) -> std::optional<locked_secret> {
        const store_line line = locate(payload, view(text), occurrence);
        // The line goes with its line feed; a last line without one leaves the
        // line feed before it, which ended the line above.
        const std::size_t length = line.start + line.length < payload.size() ? line.length + 1 : line.length;
        return replaced(payload, line.start, length, "");
    }, record_for(i, undo_kind::removal));
}

void open_store::move_up(std::size_t i) {
    // The account before it trades places with it, over any lines that hold none.
    const auto alike = [&](std::size_t j) {
        return lines_[j].account && lines_[j].account->pinned == lines_[i].account->pinned;
    };
    if (i >= lines_.size() || !lines_[i].account) throw store_error(store_fault::not_possible, "that line holds no account");
    std::size_t before = i;
    while (before > 0 && !alike(--before)) {}
    if (before == i || !alike(before)) {
        throw store_error(store_fault::not_possible, "that account can't move up");
    }
    swap_with_next(before, record_for(i, undo_kind::move));
}

void open_store::move_down(std::size_t i) { swap_with_next(i, record_for(i, undo_kind::move)); }

void open_store::swap_with_next(std::size_t i, undoable record) {
    if (i >= lines_.size() || !lines_[i].account) throw store_error(store_fault::not_possible, "that line holds no account");
    const bool pinned = lines_[i].account->pinned;
    const auto alike = [pinned](const store_line& line) { return line.account && line.account->pinned == pinned; };
    if (std::none_of(lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines_.end(), alike)) {
        throw store_error(store_fault::not_possible, "that account can't move down");
    }
    const secret text = make_secret(text_of(view(payload_), lines_[i]));
    const std::size_t occurrence = occurrence_of(view(payload_), lines_, i);
    save([&](std::string_view payload) -> std::optional<locked_secret> {
        const store_line line = locate(payload, view(text), occurrence);
        const std::vector<store_line> now = split_payload(payload);
        const auto at = std::find_if(now.begin(), now.end(), [&](const store_line& l) { return l.start == line.start; });
        // The next account pinned alike: a line that holds none (another
        // program wrote it), or an account pinned otherwise, stays where it is.
        const auto next = std::find_if(at + 1, now.end(), [&](const store_line& l) {
            store_line parsed = l;
            parse_line(payload, parsed);
            return parsed.account && parsed.account->pinned == pinned;
        });
        if (next == now.end()) {
            throw store_error(store_fault::changed, "that account is the last one now; nothing was saved");
        }
        // The two lines trade places; the line feeds and lines between them stay.
        locked_secret out = replaced(payload, next->start, next->length, view(text));
        return replaced(view(out), line.start, line.length, text_of(payload, *next));
    }, std::move(record));
}

// Replaces line i, wherever it lies now, with `with`; `record` says what undoes it.
void open_store::replace_line(std::size_t i, std::string_view with, std::optional<undoable> record) {
    const secret text = make_secret(text_of(view(payload_), lines_.at(i)));
    const std::size_t occurrence = occurrence_of(view(payload_), lines_, i);
    save([&](std::string_view payload) -> std::optional<locked_secret> {
        const store_line line = locate(payload, view(text), occurrence);
        return replaced(payload, line.start, line.length, with);
    }, std::move(record));
}

void open_store::rename(std::size_t i, const std::string& issuer, const std::string& account_name) {
    if (!lines_.at(i).account) throw store_error(store_fault::not_possible, "that line holds no account to rename");
    secret renamed;
    try {
        renamed = renamed_line(text_of(view(payload_), lines_[i]), issuer, account_name);
    } catch (const entry_error& fault) {
        throw store_error(store_fault::not_possible,
                          std::string("that account can't be renamed so: ") + fault.what() + "; nothing was saved");
    }
    replace_line(i, view(renamed), record_for(i, undo_kind::rename));
}

std::uint64_t open_store::next_counter(std::size_t i) {
    if (!lines_.at(i).account || lines_[i].account->kind != otp_kind::hotp) {
        throw store_error(store_fault::not_possible, "only a counter-based account has a next code");
    }
    const std::uint64_t counter = lines_[i].account->counter;
    if (counter == UINT64_MAX) throw store_error(store_fault::not_possible, "the counter can go no higher");
    secret advanced;
    try {
        advanced = line_with_counter(text_of(view(payload_), lines_[i]), counter + 1);
    } catch (const entry_error& fault) {
        throw store_error(store_fault::not_possible,
                          std::string("the counter can't be raised: ") + fault.what() + "; nothing was saved");
    }
    replace_line(i, view(advanced));
    return counter + 1;
}

void open_store::set_pinned(std::size_t i, bool pinned) {
    if (!lines_.at(i).account) throw store_error(store_fault::not_possible, "that line holds no account to pin");
    if (lines_[i].account->pinned == pinned) return;
    secret changed;
    try {
        changed = line_with_pin(text_of(view(payload_), lines_[i]), pinned);
    } catch (const entry_error& fault) {
        throw store_error(store_fault::not_possible,
                          std::string("that account can't be pinned: ") + fault.what() + "; nothing was saved");
    }
    replace_line(i, view(changed));
}

void open_store::close() {
    forget_undo();
    backup_problems_.clear();
    key_ = store_key{};
    payload_ = locked_secret{};
    lines_.clear();
    OPENSSL_cleanse(file_.data(), file_.size());
    file_.clear();
}

}  // namespace velmora
