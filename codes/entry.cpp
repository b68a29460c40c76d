#include "codes/entry.h"

#include "base/ascii.h"
#include "codes/base32.h"
#include "base/encodings.h"
#include "base/utf8.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>

namespace velmora {

namespace {

constexpr std::string_view UNKNOWN_ACCOUNT = "Unknown Account";

// Space, \t \n \v \f \r and the separators 0x1C-0x1F.
bool is_ascii_whitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1C' && c <= '\x1F');
}

// The Unicode White_Space characters outside ASCII, as UTF-8.
constexpr std::string_view UNICODE_WHITESPACE[] = {
    "\xC2\x85",      // U+0085 next line
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000..U+200A en quad .. hair space
    "\xE2\x80\xA8",  // U+2028 line separator
    "\xE2\x80\xA9",  // U+2029 paragraph separator
    "\xE2\x80\xAF",  // U+202F narrow no-break space
    "\xE2\x81\x9F",  // U+205F medium mathematical space
    "\xE3\x80\x80",  // U+3000 ideographic space
};

// The byte length of the whitespace character `text` starts with, or 0.
std::size_t leading_whitespace(std::string_view text) {
    if (!text.empty() && is_ascii_whitespace(text.front())) return 1;
    for (const std::string_view space : UNICODE_WHITESPACE) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

// The byte length of the whitespace character `text` ends with, or 0.
std::size_t trailing_whitespace(std::string_view text) {
    if (!text.empty() && is_ascii_whitespace(text.back())) return 1;
    for (const std::string_view space : UNICODE_WHITESPACE) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

enum class plus { stays_plus, means_space };

// Decodes the character at text[at]: a "%XX" escape, '+' per `plus_rule`, or
// the character itself (a '%' without two hex digits after it stays literal).
// Returns the character and how many bytes of `text` it took.
std::pair<char, std::size_t> decode_at(std::string_view text, std::size_t at, plus plus_rule) {
    const char c = text[at];
    if (c == '+' && plus_rule == plus::means_space) return {' ', 1};
    if (c == '%' && at + 2 < text.size() && hex_digit_value(text[at + 1]) >= 0 &&
        hex_digit_value(text[at + 2]) >= 0) {
        return {static_cast<char>(hex_digit_value(text[at + 1]) * 16 + hex_digit_value(text[at + 2])), 3};
    }
    return {c, 1};
}

// Appends the percent-decoding of `text` to `out` (a std::string or a secret).
template <class Bytes>
void append_decoded(std::string_view text, plus plus_rule, Bytes& out) {
    out.reserve(out.size() + text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, taken] = decode_at(text, at, plus_rule);
        out.push_back(c);
        at += taken;
    }
}

std::string decoded(std::string_view text, plus plus_rule) {
    std::string out;
    append_decoded(text, plus_rule, out);
    return out;
}

// True when `encoded` percent-decodes to `name`. Decodes as it compares, so a
// stray secret in a parameter's name is never copied.
bool decodes_to(std::string_view encoded, std::string_view name) {
    std::size_t at = 0;
    for (const char expected : name) {
        if (at >= encoded.size()) return false;
        const auto [c, taken] = decode_at(encoded, at, plus::means_space);
        if (c != expected) return false;
        at += taken;
    }
    return at == encoded.size();
}

struct uri_parts {
    std::string_view type;   // where a URL has its host
    std::string_view label;  // the path without its leading '/'
    std::string_view query;  // without the '?' and without any "#fragment"
};

uri_parts split_uri(std::string_view uri) {
    constexpr std::string_view scheme = "otpauth://";
    if (!equals_ignoring_case(uri.substr(0, scheme.size()), scheme)) {
        throw entry_error(entry_field::uri, "not an otpauth URI");
    }
    uri.remove_prefix(scheme.size());
    uri = uri.substr(0, uri.find('#'));

    uri_parts parts;
    const std::size_t question = uri.find('?');
    if (question != std::string_view::npos) parts.query = uri.substr(question + 1);
    uri = uri.substr(0, question);
    const std::size_t slash = uri.find('/');
    parts.type = uri.substr(0, slash);
    if (slash != std::string_view::npos) parts.label = uri.substr(slash + 1);
    return parts;
}

// One "name=value" pair of a query, as views into it; `value` is empty for a
// pair without '='.
struct query_pair {
    std::string_view pair, name, value;
};

// Calls `visit` for each '&'-separated pair of `query`, in order.
template <class Visit>
void for_each_pair(std::string_view query, Visit visit) {
    while (!query.empty()) {
        const std::size_t ampersand = query.find('&');
        query_pair p;
        p.pair = query.substr(0, ampersand);
        query = ampersand == std::string_view::npos ? std::string_view{} : query.substr(ampersand + 1);
        const std::size_t equals = p.pair.find('=');
        p.name = p.pair.substr(0, equals);
        p.value = equals != std::string_view::npos ? p.pair.substr(equals + 1) : p.pair.substr(p.pair.size());
        visit(p);
    }
}

// The still-encoded values of the parameters an entry uses; the first of a
// repeated parameter wins and unknown ones are skipped.
struct raw_parameters {
    std::optional<std::string_view> secret, issuer, algorithm, digits, period, counter, encoder, pinned;
};

raw_parameters find_parameters(std::string_view query) {
    raw_parameters found;
    for_each_pair(query, [&](const query_pair& p) {
        std::optional<std::string_view>* slot = nullptr;
        if (decodes_to(p.name, "secret")) slot = &found.secret;
        else if (decodes_to(p.name, "issuer")) slot = &found.issuer;
        else if (decodes_to(p.name, "algorithm")) slot = &found.algorithm;
        else if (decodes_to(p.name, "digits")) slot = &found.digits;
        else if (decodes_to(p.name, "period")) slot = &found.period;
        else if (decodes_to(p.name, "counter")) slot = &found.counter;
        else if (decodes_to(p.name, "encoder")) slot = &found.encoder;
        else if (decodes_to(p.name, "pinned")) slot = &found.pinned;
        if (slot != nullptr && !*slot) *slot = p.value;
    });
    return found;
}

// A decimal whole number from `low` to `high`: digits only, no sign, no spaces.
std::optional<unsigned> whole_number(std::string_view text, unsigned low, unsigned high) {
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

std::uint64_t parse_counter(std::string_view encoded) {
    const std::string text = decoded(encoded, plus::means_space);
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        throw entry_error(entry_field::counter, "counter must be a whole number from 0 to 18446744073709551615");
    }
    return value;
}

secret decode_key(std::string_view encoded) {
    secret text;  // the Base32 text is as secret as the key it spells
    append_decoded(encoded, plus::means_space, text);
    return base32_decode(view(text));
}

otp_algorithm parse_algorithm(std::string_view encoded) {
    const std::string name = decoded(encoded, plus::means_space);
    if (equals_ignoring_case(name, "SHA1")) return otp_algorithm::sha1;
    if (equals_ignoring_case(name, "SHA256")) return otp_algorithm::sha256;
    if (equals_ignoring_case(name, "SHA512")) return otp_algorithm::sha512;
    throw entry_error(entry_field::algorithm, "algorithm must be SHA1, SHA256 or SHA512");
}

unsigned parse_digits(std::string_view encoded) {
    const auto digits = whole_number(decoded(encoded, plus::means_space), 1, 10);
    if (!digits) throw entry_error(entry_field::digits, "digits must be a whole number from 1 to 10");
    return *digits;
}

unsigned parse_period(std::string_view encoded) {
    const auto period = whole_number(decoded(encoded, plus::means_space), 1, 86400);
    if (!period) throw entry_error(entry_field::period, "period must be a whole number of seconds from 1 to 86400");
    return *period;
}

// Fills in the account name and issuer from the label "issuer:account" or
// "account" (the colon possibly written %3A, spaces after it dropped) and the
// issuer parameter, which wins when it is not empty.
void read_names(std::string_view encoded_label, std::optional<std::string_view> encoded_issuer,
                entry& e) {
    const std::string label = decoded(encoded_label, plus::stays_plus);
    std::string_view account = label;
    std::string_view label_issuer;
    if (const std::size_t colon = label.find(':'); colon != std::string::npos) {
        label_issuer = account.substr(0, colon);
        account.remove_prefix(colon + 1);
        while (account.starts_with(' ')) account.remove_prefix(1);
    }
    e.account_name = account.empty() ? std::string(UNKNOWN_ACCOUNT) : printable_text(account);

    const std::string issuer = encoded_issuer ? decoded(*encoded_issuer, plus::means_space) : "";
    e.issuer = printable_text(issuer.empty() ? label_issuer : std::string_view(issuer));
}

}  // namespace

// `text` as valid UTF-8 with every control character replaced by U+FFFD: a
// name is shown in a window and printed to terminals, where a line break, an
// escape sequence or a change of writing direction from an entry must not take
// effect. Controls are C0, DEL and C1, the line and paragraph separators
// U+2028 and U+2029, and the bidirectional embeddings, overrides and isolates
// U+202A..U+202E and U+2066..U+2069.
std::string printable_text(std::string_view text) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    const std::string repaired = repair_utf8(text);
    std::string out;
    out.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size();) {
        const std::string_view rest = std::string_view(repaired).substr(i);
        const std::size_t length = utf8_sequence_length(rest);  // never 0: the text was repaired
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(rest[k]); };
        bool control = false;
        if (length == 1) {
            control = byte(0) < 0x20 || byte(0) == 0x7F;
        } else if (length == 2) {
            control = byte(0) == 0xC2 && byte(1) < 0xA0;  // U+0080..U+009F
        } else if (length == 3 && byte(0) == 0xE2) {
            control = (byte(1) == 0x80 && byte(2) >= 0xA8 && byte(2) <= 0xAE) ||  // U+2028..U+202E
                      (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);    // U+2066..U+2069
        }
        out += control ? REPLACEMENT : rest.substr(0, length);
        i += length;
    }
    return out;
}

const char* algorithm_name(otp_algorithm algorithm) {
    switch (algorithm) {
        case otp_algorithm::sha256: return "SHA256";
        case otp_algorithm::sha512: return "SHA512";
        case otp_algorithm::sha1: break;
    }
    return "SHA1";
}

std::string_view trim_whitespace(std::string_view line) {
    while (const std::size_t length = leading_whitespace(line)) line.remove_prefix(length);
    while (const std::size_t length = trailing_whitespace(line)) line.remove_suffix(length);
    return line;
}

entry parse_entry(std::string_view line) {
    if (line.size() > MAX_ENTRY_LENGTH) {
        throw entry_error(entry_field::length, "entry is longer than " + std::to_string(MAX_ENTRY_LENGTH) + " bytes");
    }
    line = trim_whitespace(line);
    if (line.empty()) throw entry_error(entry_field::uri, "entry is empty");
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw entry_error(entry_field::uri, "entry has a control character inside it");
        }
    }

    const uri_parts uri = split_uri(line);
    entry e;
    if (equals_ignoring_case(uri.type, "totp")) e.kind = otp_kind::totp;
    else if (equals_ignoring_case(uri.type, "hotp")) e.kind = otp_kind::hotp;
    else if (equals_ignoring_case(uri.type, "steam")) e.kind = otp_kind::steam;
    else throw entry_error(entry_field::type, "OTP type must be totp, hotp or steam");
    const raw_parameters parameters = find_parameters(uri.query);
    if (!parameters.secret) throw entry_error(entry_field::key, "missing secret");

    e.key = decode_key(*parameters.secret);
    if (parameters.algorithm) e.algorithm = parse_algorithm(*parameters.algorithm);
    if (parameters.digits) e.digits = parse_digits(*parameters.digits);
    if (parameters.period) e.period = parse_period(*parameters.period);
    if (parameters.counter && e.kind == otp_kind::hotp) e.counter = parse_counter(*parameters.counter);
    if (e.kind == otp_kind::totp && parameters.encoder &&
        equals_ignoring_case(decoded(*parameters.encoder, plus::means_space), "steam")) {
        e.kind = otp_kind::steam;
    }
    if (e.kind == otp_kind::steam) {
        // Steam's codes are always five symbols from HMAC-SHA-1.
        e.algorithm = otp_algorithm::sha1;
        e.digits = STEAM_DIGITS;
    }
    // Only "1" pins: other readers ignore the parameter, and so does this one any other value.
    e.pinned = parameters.pinned && decoded(*parameters.pinned, plus::means_space) == "1";
    read_names(uri.label, parameters.issuer, e);
    return e;
}

namespace {

// Percent-encodes everything but RFC 3986's unreserved characters.
template <class Bytes>
void append_encoded(std::string_view text, Bytes& out) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        }
    }
}

template <class Bytes>
void append_text(std::string_view text, Bytes& out) {
    out.insert(out.end(), text.begin(), text.end());
}

// The label for the names, percent-encoded: "issuer:account" or "account".
// The label's first colon parts issuer from account, and spaces after it are
// dropped when read: an issuer with a colon of its own, or an account that
// starts with a space, leaves the issuer out of the label (the parameter
// carries it), and an account with a colon always gets a prefix, empty if need be.
template <class Bytes>
void append_label(std::string_view issuer, std::string_view account, Bytes& out) {
    const bool colon_in_name = account.find(':') != std::string_view::npos;
    const bool issuer_in_label =
        !issuer.empty() && issuer.find(':') == std::string_view::npos && !account.starts_with(' ');
    if (issuer_in_label) append_encoded(issuer, out);
    if (issuer_in_label || colon_in_name) out.push_back(':');
    append_encoded(account, out);
}

// What of `want` a line that parsed as `got` doesn't give back, if anything.
struct lost_part {
    entry_field field;
    const char* what;
};

std::optional<lost_part> difference(const entry& want, const entry& got) {
    if (want.kind != got.kind) return lost_part{entry_field::type, "its kind"};
    if (!same_account(want, got)) return lost_part{entry_field::key, "its key"};
    if (want.algorithm != got.algorithm) return lost_part{entry_field::algorithm, "its algorithm"};
    if (want.digits != got.digits) return lost_part{entry_field::digits, "its number of digits"};
    if (want.period != got.period) return lost_part{entry_field::period, "its period"};
    if (want.kind == otp_kind::hotp && want.counter != got.counter) {
        return lost_part{entry_field::counter, "its counter"};
    }
    const std::string_view name = want.account_name.empty() ? UNKNOWN_ACCOUNT : std::string_view(want.account_name);
    if (name != got.account_name) return lost_part{entry_field::label, "its account name"};
    if (want.issuer != got.issuer) return lost_part{entry_field::issuer, "its issuer"};
    if (want.pinned != got.pinned) return lost_part{entry_field::uri, "its pin"};
    return std::nullopt;
}

// `line` itself, once it is checked to read back as the store's reader reads
// it (parse_entry on these exact bytes) as `want`. Throws entry_error otherwise.
// Every line any edit of the store makes passes through here.
secret checked_line(secret line, const entry& want) {
    if (line.size() > MAX_ENTRY_LENGTH) {
        throw entry_error(entry_field::length,
                          "as a store line it would take " + std::to_string(line.size()) + " bytes, more than the " +
                              std::to_string(MAX_ENTRY_LENGTH) + " a line may hold (names are percent-encoded, so " +
                              "a character outside ASCII takes up to twelve)");
    }
    entry got;
    try {
        got = parse_entry(view(line));
    } catch (const entry_error& fault) {
        throw entry_error(fault.field(), std::string("its store line would not read back: ") + fault.what());
    }
    if (const std::optional<lost_part> lost = difference(want, got)) {
        throw entry_error(lost->field, std::string(lost->what) +
                                           " can't be stored as given (the store line would read back otherwise)");
    }
    return line;
}

// Where the parts of the URI in a line that parsed lie, as offsets into the line.
struct uri_layout {
    bool has_slash = false;       // the label begins after a '/'; else it is empty and goes at label_begin
    std::size_t label_begin = 0, label_end = 0;
    bool has_query = false;       // a '?' stands before query_begin
    std::size_t query_begin = 0, query_end = 0;  // up to a '#' or the end of the URI
};

uri_layout layout_of(std::string_view line) {
    constexpr std::size_t SCHEME_LENGTH = std::string_view("otpauth://").size();
    const std::string_view uri = trim_whitespace(line);
    const auto begin = static_cast<std::size_t>(uri.data() - line.data());
    const std::size_t end = begin + uri.size();
    const std::size_t after_scheme = begin + SCHEME_LENGTH;
    const std::size_t hash = std::min(line.find('#', after_scheme), end);
    const std::size_t question = std::min(line.find('?', after_scheme), hash);
    const std::size_t slash = std::min(line.find('/', after_scheme), question);
    uri_layout l;
    l.has_slash = slash < question;
    l.label_begin = l.has_slash ? slash + 1 : question;
    l.label_end = question;
    l.has_query = question < hash;
    l.query_begin = l.has_query ? question + 1 : hash;
    l.query_end = hash;
    return l;
}

// The first pair of the line's query whose name decodes to `name`, as the
// parser finds it, or nothing.
std::optional<query_pair> first_pair(std::string_view line, const uri_layout& l, std::string_view name) {
    std::optional<query_pair> found;
    for_each_pair(line.substr(l.query_begin, l.query_end - l.query_begin), [&](const query_pair& p) {
        if (!found && decodes_to(p.name, name)) found = p;
    });
    return found;
}

// One change to a line: the bytes [begin, end) replaced by `with`.
struct splice {
    std::size_t begin = 0, end = 0;
    secret with;
};

// `line` with `changes` (in order, not overlapping) made.
secret spliced(std::string_view line, const std::vector<splice>& changes) {
    secret out;
    std::size_t at = 0;
    for (const splice& c : changes) {
        append_text(line.substr(at, c.begin - at), out);
        append_text(view(c.with), out);
        at = c.end;
    }
    append_text(line.substr(at), out);
    return out;
}

std::size_t offset_in(std::string_view line, std::string_view part) {
    return static_cast<std::size_t>(part.data() - line.data());
}

// Sets the parameter found as `pair` (or adds `name`=`value` when there is none)
// to `value`, an empty value taking the pair out.
splice parameter_change(std::string_view line, const uri_layout& l, const std::optional<query_pair>& pair,
                        std::string_view name, const secret& value) {
    splice change;
    if (!pair) {
        change.begin = change.end = l.query_end;
        if (value.empty()) return change;
        append_text(!l.has_query ? "?" : l.query_end > l.query_begin ? "&" : "", change.with);
    } else {
        change.begin = offset_in(line, pair->pair);
        change.end = change.begin + pair->pair.size();
        if (value.empty()) {
            // The pair goes with one '&' beside it.
            if (change.end < l.query_end) ++change.end;
            else if (change.begin > l.query_begin) --change.begin;
            return change;
        }
    }
    append_text(name, change.with);
    change.with.push_back('=');
    append_text(view(value), change.with);
    return change;
}

}  // namespace

secret entry_uri(const entry& e) {
    secret uri;
    append_text("otpauth://", uri);
    append_text(e.kind == otp_kind::hotp ? "hotp/" : e.kind == otp_kind::steam ? "steam/" : "totp/", uri);
    append_label(e.issuer, e.account_name, uri);

    append_text("?secret=", uri);
    const secret key = base32_encode(view(e.key));
    append_text(view(key), uri);
    if (!e.issuer.empty()) {
        append_text("&issuer=", uri);
        append_encoded(e.issuer, uri);
    }
    if (e.kind != otp_kind::steam) {
        if (e.algorithm != otp_algorithm::sha1) {
            append_text("&algorithm=", uri);
            append_text(algorithm_name(e.algorithm), uri);
        }
        if (e.digits != 6) append_text("&digits=" + std::to_string(e.digits), uri);
    }
    if (e.period != 30) append_text("&period=" + std::to_string(e.period), uri);
    if (e.kind == otp_kind::hotp) append_text("&counter=" + std::to_string(e.counter), uri);
    if (e.pinned) append_text("&pinned=1", uri);
    return uri;
}

secret store_line_for(const entry& e) { return checked_line(entry_uri(e), e); }

secret renamed_line(std::string_view line, std::string_view issuer, std::string_view account_name) {
    entry want = parse_entry(line);
    want.issuer = issuer;
    want.account_name = account_name;
    const uri_layout l = layout_of(line);

    std::vector<splice> changes(2);
    changes[0].begin = l.label_begin;
    changes[0].end = l.label_end;
    if (!l.has_slash) changes[0].with.push_back('/');
    append_label(issuer, account_name, changes[0].with);
    secret encoded_issuer;
    append_encoded(issuer, encoded_issuer);
    changes[1] = parameter_change(line, l, first_pair(line, l, "issuer"), "issuer", encoded_issuer);
    return checked_line(spliced(line, changes), want);
}

secret line_with_counter(std::string_view line, std::uint64_t counter) {
    entry want = parse_entry(line);
    if (want.kind != otp_kind::hotp) throw entry_error(entry_field::type, "only a counter-based account has a counter");
    want.counter = counter;
    const uri_layout l = layout_of(line);
    const std::optional<query_pair> pair = first_pair(line, l, "counter");
    const secret number = make_secret(std::to_string(counter));
    splice change;
    if (pair) {
        // It parsed, so it has a value: only that changes.
        change.begin = offset_in(line, pair->value);
        change.end = change.begin + pair->value.size();
        change.with = number;
    } else {
        change = parameter_change(line, l, pair, "counter", number);
    }
    return checked_line(spliced(line, {change}), want);
}

secret line_with_pin(std::string_view line, bool pinned) {
    entry want = parse_entry(line);
    want.pinned = pinned;
    // Every pinned pair goes (a repeated one too: the first would be read), then one goes back at the end.
    secret out = make_secret(line);
    for (;;) {
        const std::string_view now = view(out);
        const uri_layout l = layout_of(now);
        const std::optional<query_pair> pair = first_pair(now, l, "pinned");
        if (!pair) break;
        out = spliced(now, {parameter_change(now, l, pair, "pinned", secret{})});
    }
    if (pinned) {
        const std::string_view now = view(out);
        out = spliced(now, {parameter_change(now, layout_of(now), std::nullopt, "pinned", make_secret("1"))});
    }
    return checked_line(std::move(out), want);
}

bool same_account(const entry& a, const entry& b) {
    return a.kind == b.kind && a.key.size() == b.key.size() &&
           CRYPTO_memcmp(a.key.data(), b.key.data(), a.key.size()) == 0;
}

account_fingerprint_bytes account_fingerprint(const entry& e) {
    secret message;
    message.reserve(1 + e.key.size());
    message.push_back(static_cast<char>(e.kind));
    message.insert(message.end(), e.key.begin(), e.key.end());
    account_fingerprint_bytes digest{};
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw entry_error(entry_field::uri, "SHA-256 failed");
    }
    return digest;
}

std::size_t fingerprint_hash::operator()(const account_fingerprint_bytes& f) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, f.data(), sizeof h);
    return h;
}

std::string bad_entry_line(const entry_error& fault) {
    return std::string("Error parsing OTPauth URL. Error: ") + fault.what();
}

}  // namespace velmora
