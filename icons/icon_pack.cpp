/*
 * Reads an icon pack from zip bytes in memory and returns its metadata with the contents of each
 * listed icon file. pack_reader opens the archive over the caller's buffer and checks every entry
 * name with safe_pack_path before indexing it by name. Its reads check each file's declared and
 * actual size against a per-file limit and a running total. read_icon_pack reads pack.json through
 * it under a depth and event-count bound, checks its fields with field and text_field, then reads
 * each icon's file by name. Every failure surfaces as an icon_pack_error carrying a message for
 * the user.
 */
#include "icons/icon_pack.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace velmora {
namespace {

constexpr const char* PACK_JSON = "pack.json";

// These deleters let unique_ptr release libzip objects when a throw unwinds; zip_discard closes
// the archive without writing anything back.
struct zip_closer {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct zip_file_closer {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct source_freer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using zip_handle = std::unique_ptr<zip_t, zip_closer>;
using zip_file_handle = std::unique_ptr<zip_file_t, zip_file_closer>;
using source_handle = std::unique_ptr<zip_source_t, source_freer>;

// Reads the pack's entries by name, keeping count of what they cost.
class pack_reader {
public:
    explicit pack_reader(std::string_view bytes) {
        if (bytes.size() > MAX_PACK_BYTES) {
            // The limit is shown in MiB by shifting right 20 bits: 64 << 20 bytes prints as 64.
            throw icon_pack_error("the icon pack is larger than " + std::to_string(MAX_PACK_BYTES >> 20) + " MiB");
        }
        zip_error_t error;
        zip_error_init(&error);
        // The 0 for freep means libzip neither copies nor frees `bytes`, so the caller's buffer
        // must outlive this reader.
        source_handle source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
        zip_error_fini(&error);
        if (!source) throw icon_pack_error("the icon pack can't be read");
        zip_error_init(&error);
        archive_.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
        zip_error_fini(&error);
        // If opening fails, the source is still held by its handle and is freed as the throw
        // unwinds.
        if (!archive_) throw icon_pack_error("the icon pack is not a zip file");
        source.release();  // the archive owns it now
        const zip_int64_t entries = zip_get_num_entries(archive_.get(), 0);
        // A negative count means libzip failed to count the entries; it is refused with the same
        // message as too many entries.
        if (entries < 0 || static_cast<std::uint64_t>(entries) > MAX_PACK_ENTRIES) {
            throw icon_pack_error("the icon pack holds more than " + std::to_string(MAX_PACK_ENTRIES) + " files");
        }
        for (zip_int64_t i = 0; i < entries; ++i) {
            const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (name == nullptr) throw icon_pack_error("the icon pack's file list is damaged");
            // A pack with a name that would leave its folder is refused whole, used or not.
            if (!safe_pack_path(name) && !is_folder(name)) {
                throw icon_pack_error("the icon pack holds a file whose name leaves its folder");
            }
            // For a duplicated name, emplace keeps the first index, so a later entry with that
            // name is never read.
            index_.emplace(name, static_cast<zip_uint64_t>(i));
        }
    }

    bool has(const std::string& name) const { return index_.count(name) > 0; }

    // The bytes of the file `name`, within the bounds.
    std::string read(const std::string& name) {
        const auto at = index_.find(name);
        // A file name that pack.json lists but the zip lacks ends here.
        if (at == index_.end()) throw icon_pack_error("the icon pack lacks a file it lists");
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_.get(), at->second, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
            throw icon_pack_error("the icon pack's file list is damaged");
        }
        if (stat.size > MAX_PACK_ENTRY_BYTES) {
            throw icon_pack_error("a file of the icon pack is larger than " +
                                  std::to_string(MAX_PACK_ENTRY_BYTES >> 20) + " MiB");
        }
        // Compared against the remaining budget so total_ + size can't overflow; total_ never
        // exceeds the limit, so the subtraction can't wrap. With 250 MiB already read, 6 MiB
        // remain and an 8 MiB file is refused.
        if (stat.size > MAX_PACK_TOTAL_BYTES - total_) {
            throw icon_pack_error("the icon pack's files come to more than " +
                                  std::to_string(MAX_PACK_TOTAL_BYTES >> 20) + " MiB");
        }
        zip_file_handle file(zip_fopen_index(archive_.get(), at->second, 0));
        if (!file) throw icon_pack_error("a file of the icon pack can't be read");
        // The size in the list is the archive's word, not a fact: read one byte
        // past it to see that it holds no more.
        std::string bytes(static_cast<std::size_t>(stat.size) + 1, '\0');
        std::size_t got = 0;
        // The loop stops when the size + 1 buffer is full or zip_fread returns 0, so a file longer
        // than declared fills the extra byte.
        while (got < bytes.size()) {
            const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0) throw icon_pack_error("a file of the icon pack is damaged");
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Catches both a file shorter than declared and one longer, whose extra byte made got =
        // size + 1.
        if (got != stat.size) throw icon_pack_error("a file of the icon pack is damaged");
        bytes.resize(got);
        // Only successful reads count, pack.json included; an icon file named twice is read and
        // counted twice.
        total_ += got;
        return bytes;
    }

private:
    static bool is_folder(std::string_view name) {
        // "icons/" passes because "icons" is safe, while "/" and "../" still fail; such folder
        // entries stay in the index.
        return !name.empty() && name.back() == '/' && safe_pack_path(name.substr(0, name.size() - 1));
    }

    zip_handle archive_;
    // Maps each raw entry name to its libzip index.
    std::unordered_map<std::string, zip_uint64_t> index_;
    // The sum of bytes returned by read so far.
    std::uint64_t total_ = 0;
};

// Returns object[key] when its JSON type is `kind`. When an integer is asked for, number_unsigned
// is also accepted, because nlohmann stores non-negative integers that way.
const nlohmann::json& field(const nlohmann::json& object, const char* key, nlohmann::json::value_t kind,
                            const std::string& where) {
    const auto at = object.find(key);
    if (at == object.end()) throw icon_pack_error(where + " lacks \"" + key + "\"");
    const bool number = kind == nlohmann::json::value_t::number_integer &&
                        (at->type() == nlohmann::json::value_t::number_unsigned || at->is_number_integer());
    if (at->type() != kind && !number) throw icon_pack_error(where + "'s \"" + key + "\" is of the wrong kind");
    return *at;
}

std::string text_field(const nlohmann::json& value, const std::string& what) {
    if (!value.is_string()) throw icon_pack_error(what + " is not a text");
    std::string text = value.get<std::string>();
    // The limit is on bytes, so a UTF-8 text of 1024 bytes may hold fewer characters.
    if (text.size() > MAX_PACK_TEXT_BYTES) throw icon_pack_error(what + " is too long");
    return text;
}

bool uuid_like(std::string_view text) {
    // Checks only the character set and length, not a UUID's layout: "abc" passes. Restricting it
    // to these characters keeps the result usable as a file name.
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

}  // namespace

bool safe_pack_path(std::string_view path) {
    if (path.empty() || path.size() > MAX_PACK_TEXT_BYTES || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    if (path.size() >= 2 && path[1] == ':') return false;  // "C:..." means a drive elsewhere
    std::size_t start = 0;
    // Runs while start <= size, so a trailing '/' yields a final empty part and fails. For "a/b",
    // the parts are "a" (start moves to 2) and "b" (start moves to 4), and then the loop stops.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

icon_pack read_icon_pack(std::string_view zip_bytes) {
    pack_reader reader(zip_bytes);
    if (!reader.has(PACK_JSON)) throw icon_pack_error("the icon pack has no pack.json");
    const std::string text = reader.read(PACK_JSON);
    std::size_t values = 0;
    const nlohmann::json::parser_callback_t bounded = [&values](int depth, nlohmann::json::parse_event_t,
                                                                nlohmann::json&) {
        // The callback runs once per parse event (object start, key, value, end), so this bounds
        // events, at most 160000. Because it throws an icon_pack_error and not a nlohmann
        // exception, the catch below lets it through.
        if (static_cast<std::size_t>(depth) > MAX_PACK_JSON_DEPTH || ++values > 16 * MAX_PACK_ENTRIES) {
            throw icon_pack_error("the icon pack's pack.json is too deep or too long");
        }
        return true;
    };
    nlohmann::json meta;
    try {
        meta = nlohmann::json::parse(text, bounded);
    } catch (const nlohmann::json::exception&) {
        throw icon_pack_error("the icon pack's pack.json is not JSON");
    }
    if (!meta.is_object()) throw icon_pack_error("the icon pack's pack.json is not a JSON object");
    icon_pack pack;
    pack.uuid = text_field(field(meta, "uuid", nlohmann::json::value_t::string, "pack.json"), "the pack's uuid");
    if (!uuid_like(pack.uuid)) throw icon_pack_error("the icon pack's uuid is not a UUID");
    pack.name = text_field(field(meta, "name", nlohmann::json::value_t::string, "pack.json"), "the pack's name");
    pack.version = field(meta, "version", nlohmann::json::value_t::number_integer, "pack.json").get<std::int64_t>();
    const nlohmann::json& icons = field(meta, "icons", nlohmann::json::value_t::array, "pack.json");
    // The bound on entries also limits how many icons may be listed.
    if (icons.size() > MAX_PACK_ENTRIES) throw icon_pack_error("the icon pack lists too many icons");
    for (const nlohmann::json& listed : icons) {
        if (!listed.is_object()) throw icon_pack_error("an icon of the pack is not a JSON object");
        pack_icon icon;
        icon.filename = text_field(field(listed, "filename", nlohmann::json::value_t::string, "an icon"),
                                   "an icon's file name");
        if (!safe_pack_path(icon.filename)) throw icon_pack_error("an icon's file name leaves the pack's folder");
        // "category" is optional: when it is absent or null, the category stays empty.
        if (const auto category = listed.find("category"); category != listed.end() && !category->is_null()) {
            icon.category = text_field(*category, "an icon's category");
        }
        for (const nlohmann::json& issuer :
             field(listed, "issuer", nlohmann::json::value_t::array, "an icon")) {
            icon.issuers.push_back(text_field(issuer, "an icon's issuer"));
        }
        // The file is read only after its fields pass, and an unsafe name has already been
        // refused, so no folder entry can be read here.
        icon.bytes = reader.read(icon.filename);
        pack.icons.push_back(std::move(icon));
    }
    return pack;
}

}  // namespace velmora
