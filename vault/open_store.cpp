#include "vault/open_store.h"

#include "store/files.h"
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

// The one place the store file's bytes are replaced: every edit, every
// replacement of the whole payload and every new store come here, under the
// store lock.
void write_store(const std::filesystem::path& path, std::string_view bytes) { write_file_atomically(path, bytes); }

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
    write_store(path, store.file_);
    store.load(locked_secret{});
    return store;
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

void open_store::save(const edit& change) {
    if (!is_open()) throw store_error(store_fault::not_possible, "the store is locked; unlock it first");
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
    write_store(path_, sealed);
    file_ = std::move(sealed);
    load(std::move(*changed));
}

void open_store::replace(std::string_view payload, std::string_view password) {
    check_new_password(password);
    if (!is_valid_utf8(payload)) {
        throw store_error(store_fault::not_possible, "the new content is not UTF-8 text; nothing was written");
    }
    locked_secret fresh = make_locked(payload);  // `payload` may lie in this store's own
    store_key key = new_store_key(password);
    std::string sealed = seal_with_key(view(fresh), key);

    const store_lock lock(path_);
    write_store(path_, sealed);
    // Read again: the file as it is now must open with the new key to the new payload.
    const secret written = read_file(path_);
    if (view(unseal_with_key(view(written), key)) != view(fresh)) {
        throw store_error(store_fault::unwritable, "the store written to " + path_.string() +
                                                       " doesn't read back as it was written");
    }
    key_ = std::move(key);
    file_ = std::move(sealed);
    load(std::move(fresh));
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
    });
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
    move_down(before);
}

void open_store::move_down(std::size_t i) {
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
    });
}

// Replaces line i, wherever it lies now, with `with`.
void open_store::replace_line(std::size_t i, std::string_view with) {
    const secret text = make_secret(text_of(view(payload_), lines_.at(i)));
    const std::size_t occurrence = occurrence_of(view(payload_), lines_, i);
    save([&](std::string_view payload) -> std::optional<locked_secret> {
        const store_line line = locate(payload, view(text), occurrence);
        return replaced(payload, line.start, line.length, with);
    });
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
    replace_line(i, view(renamed));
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
    key_ = store_key{};
    payload_ = locked_secret{};
    lines_.clear();
    OPENSSL_cleanse(file_.data(), file_.size());
    file_.clear();
}

}  // namespace velmora
