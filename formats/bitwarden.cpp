// Bitwarden exports (the password manager's, and Bitwarden Authenticator's,
// which has the same JSON shape): JSON and CSV.
//
// Detection, JSON: a top-level object with an "items" array and an "encrypted"
// member (Bitwarden writes "encrypted": false for a plain export); a
// password-protected export is {"encrypted": true, "passwordProtected": true,
// "salt", "kdfType", "kdfIterations", "encKeyValidation_DO_NOT_EDIT", "data"}
// and an account-restricted one has "encrypted": true with "items" whose
// strings are ciphertexts. Both are refused with a message to export again
// unencrypted.
// Detection, CSV: the first line is a header naming the columns "name" and
// "login_totp" (personal exports: folder,favorite,type,name,notes,fields,
// reprompt,login_uri,login_username,login_password,login_totp; organisation
// exports start with collections instead of folder,favorite).
//
// An item's login.totp (CSV: login_totp) is an otpauth:// URI, "steam://"
// followed by a Base32 key (Steam codes), or a bare Base32 key (SHA-1, six
// digits, 30 seconds); for the last two the account is the login's username
// and the issuer the item's name (without a username the name is the account),
// and a URI without an issuer takes the item's name as one. Items without a
// TOTP value are plain logins, not accounts, and are passed over without a word.
#include "formats/readers.h"
#include "formats/support.h"

#include "codes/base32.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace velmora {
namespace {

constexpr std::string_view JSON_FORMAT = "Bitwarden export (JSON)";
constexpr std::string_view CSV_FORMAT = "Bitwarden export (CSV)";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// What the item around a TOTP value says besides it.
struct item_names {
    std::string_view name;
    std::string_view username;
};

// The entry a TOTP value describes; throws entry_error.
entry totp_entry(std::string_view value, const item_names& item) {
    value = trim_whitespace(value);
    constexpr std::string_view steam_scheme = "steam://";
    if (starts_with_ignoring_case(value, "otpauth://")) {
        entry e = parse_entry(value);
        if (e.issuer.empty() && !item.name.empty() && item.name != e.account_name) {
            e.issuer = std::string(item.name);
            e = checked_entry(e);
        }
        return e;
    }
    entry draft;
    if (starts_with_ignoring_case(value, steam_scheme)) {
        draft.kind = otp_kind::steam;
        value.remove_prefix(steam_scheme.size());
    }
    draft.key = base32_decode(value);
    if (item.username.empty()) {
        draft.account_name = std::string(item.name);
    } else {
        draft.account_name = std::string(item.username);
        draft.issuer = std::string(item.name);
    }
    return checked_entry(draft);
}

// ---- JSON ---------------------------------------------------------------------

bool non_empty(const json* value) {
    if (value == nullptr) return false;
    if (value->is_string()) return !text_or_empty(value).empty();
    if (value->is_array() || value->is_object()) return !value->empty();
    return true;
}

std::string json_item_note(const json& item, const json& login) {
    std::vector<std::string_view> left_out;
    if (non_empty(member(login, "password"))) left_out.push_back("password");
    if (non_empty(member(login, "uris"))) left_out.push_back("website addresses");
    if (non_empty(member(item, "notes"))) left_out.push_back("notes");
    if (non_empty(member(item, "fields"))) left_out.push_back("custom fields");
    if (const json* favorite = member(item, "favorite"); favorite != nullptr && favorite->is_boolean() &&
                                                         favorite->get<bool>()) {
        left_out.push_back("favourite");
    }
    if (!text_or_empty(member(item, "folderId")).empty()) left_out.push_back("folder");
    return not_kept(left_out);
}

// ---- CSV ----------------------------------------------------------------------

// One CSV record's fields. Each is a secret: the export holds passwords and keys.
using csv_record = std::vector<secret>;

// No export has more columns than this; more means the bytes aren't one.
constexpr std::size_t MAX_CSV_COLUMNS = 256;

// RFC 4180, one record at a time: fields split by commas, records by CRLF (or
// LF alone); a field in double quotes may hold commas, line breaks and "" for a
// quote. A quote inside an unquoted field, text after a closing quote, or a
// quote left open at the end is a format_error. Empty lines are passed over.
// Only the record being read is held, never the whole file's fields.
class csv_reader {
public:
    explicit csv_reader(std::string_view text) : text_(text) {
        if (text_.starts_with(BYTE_ORDER_MARK)) text_.remove_prefix(BYTE_ORDER_MARK.size());
    }

    // The next record, or nothing at the end.
    std::optional<csv_record> next() {
        while (!done_) {
            record_line_ = line_;
            csv_record record;
            for (;;) {
                if (record.size() == MAX_CSV_COLUMNS) throw damaged(line_, "too many columns");
                record.push_back(field());
                if (at_ >= text_.size() || text_[at_] != ',') break;
                ++at_;
            }
            // A line break or the end of the text ends the record.
            at_ += line_end_at(at_);
            ++line_;
            done_ = at_ >= text_.size();
            if (!(record.size() == 1 && record.front().empty())) return record;
        }
        return std::nullopt;
    }

    // The line the record `next` gave last starts on.
    std::size_t record_line() const { return record_line_; }

private:
    static format_error damaged(std::size_t line, const char* what) {
        return format_error(std::string(CSV_FORMAT) + " is damaged: " + what + " on line " + std::to_string(line));
    }

    // The length of the line break at `at`, or 0.
    std::size_t line_end_at(std::size_t at) const {
        if (at < text_.size() && text_[at] == '\n') return 1;
        return text_.substr(std::min(at, text_.size())).starts_with("\r\n") ? 2 : 0;
    }

    // One field, up to the comma or line break after it.
    secret field() {
        secret out;
        if (at_ < text_.size() && text_[at_] == '"') {
            const std::size_t opened_on = line_;
            for (++at_;; ++at_) {
                if (at_ >= text_.size()) throw damaged(opened_on, "a quote never closes");
                if (text_[at_] == '"') {
                    if (at_ + 1 >= text_.size() || text_[at_ + 1] != '"') break;
                    ++at_;  // "" stands for one quote
                }
                if (text_[at_] == '\n') ++line_;
                out.push_back(text_[at_]);
            }
            ++at_;  // the closing quote
            if (at_ < text_.size() && text_[at_] != ',' && line_end_at(at_) == 0) {
                throw damaged(line_, "text after a closing quote");
            }
            return out;
        }
        for (; at_ < text_.size() && text_[at_] != ',' && line_end_at(at_) == 0; ++at_) {
            if (text_[at_] == '"') throw damaged(line_, "a quote inside an unquoted field");
            out.push_back(text_[at_]);
        }
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t record_line_ = 1;
    bool done_ = false;
};

// "encrypted": true marks both kinds of encrypted export.
bool is_encrypted(const json& document) {
    const json* encrypted = member(document, "encrypted");
    return encrypted != nullptr && encrypted->is_boolean() && encrypted->get<bool>();
}

bool is_export(const file_content& file) {
    if (file.value == nullptr) return false;
    const json* encrypted = member(*file.value, "encrypted");
    return member(*file.value, "items") != nullptr || (encrypted != nullptr && encrypted->is_boolean());
}

}  // namespace

bool is_bitwarden_json(const file_content& file) { return is_export(file) && !is_encrypted(*file.value); }

bool is_bitwarden_encrypted(const file_content& file) { return is_export(file) && is_encrypted(*file.value); }

bool is_bitwarden_csv(const file_content& file) {
    if (!file.is_text || file.value != nullptr) return false;
    const std::string_view first_line = file.text.substr(0, file.text.find('\n'));
    return first_line.find("login_totp") != std::string_view::npos;
}

found_accounts refuse_bitwarden_encrypted(const file_content&, const password_source&) {
    throw format_error(
        "this Bitwarden export is encrypted: export again choosing the unencrypted .json (or .csv) format, "
        "import that, then delete it");
}

found_accounts read_bitwarden_json(const file_content& file, const password_source& password) {
    const json& document = json_of(file, JSON_FORMAT);
    if (!document.is_object()) throw format_error(std::string(JSON_FORMAT) + " is not valid JSON (damaged or cut short)");
    if (is_encrypted(document)) return refuse_bitwarden_encrypted(file, password);
    const json& items = array_member(document, "items", JSON_FORMAT);

    found_accounts out;
    for (const json& item : items) {
        const json* login = member(item, "login");
        const json* totp = login != nullptr ? member(*login, "totp") : nullptr;
        if (totp == nullptr || (totp->is_string() && trim_whitespace(text_or_empty(totp)).empty())) continue;
        const item_names names{text_or_empty(member(item, "name")), text_or_empty(member(*login, "username"))};
        try {
            if (!totp->is_string()) throw entry_error("its totp is not text");
            out.accounts.push_back({totp_entry(text_or_empty(totp), names), json_item_note(item, *login)});
        } catch (const entry_error& fault) {
            out.skipped.push_back(skipped_entry(names.name, names.username, fault.what()));
        }
    }
    return out;
}

found_accounts read_bitwarden_csv(const file_content& file, const password_source&) {
    csv_reader reader(file.text);
    const std::optional<csv_record> first = reader.next();
    if (!first) throw format_error(std::string(CSV_FORMAT) + " is empty");

    // Columns by their header names.
    const csv_record& header = *first;
    const auto column = [&header](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (view(header[i]) == name) return i;
        }
        return std::nullopt;
    };
    const auto totp_column = column("login_totp");
    const auto name_column = column("name");
    if (!totp_column || !name_column) {
        throw format_error(std::string(CSV_FORMAT) + ": the header names no login_totp and name columns");
    }
    const auto username_column = column("login_username");
    const std::vector<std::pair<std::optional<std::size_t>, std::string_view>> dropped = {
        {column("login_password"), "password"}, {column("login_uri"), "website addresses"},
        {column("notes"), "notes"},             {column("fields"), "custom fields"},
    };
    const auto favorite_column = column("favorite");
    const auto folder_column = column("folder");

    found_accounts out;
    while (const std::optional<csv_record> next = reader.next()) {
        const csv_record& record = *next;
        const auto field = [&record](std::optional<std::size_t> index) -> std::string_view {
            return index && *index < record.size() ? view(record[*index]) : std::string_view{};
        };
        const std::string_view totp = field(totp_column);
        if (record.size() != header.size()) {
            // A record cut short (or run long) can't be trusted column by column.
            out.skipped.push_back("the record on line " + std::to_string(reader.record_line()) + " has " +
                                  std::to_string(record.size()) + " fields where the header has " +
                                  std::to_string(header.size()));
            continue;
        }
        if (trim_whitespace(totp).empty()) continue;
        const item_names names{field(name_column), field(username_column)};
        try {
            found_account found{totp_entry(totp, names), {}};
            std::vector<std::string_view> left_out;
            for (const auto& [index, what] : dropped) {
                if (!field(index).empty()) left_out.push_back(what);
            }
            if (field(favorite_column) == "1" || field(favorite_column) == "true") left_out.push_back("favourite");
            if (!field(folder_column).empty()) left_out.push_back("folder");
            found.note = not_kept(left_out);
            out.accounts.push_back(std::move(found));
        } catch (const entry_error& fault) {
            out.skipped.push_back(skipped_entry(names.name, names.username, fault.what()));
        }
    }
    return out;
}

}  // namespace velmora
