// Icon packs in Aegis's documented format: a zip holding pack.json (its
// "uuid", "name", "version" and "icons", each with a "filename", a "category"
// and the "issuer" names it stands for) and the icon files it names. The zip
// comes from outside: its size, its entries and every file read are bounded,
// and a name that is absolute, holds "..", or leaves the pack's folder
// otherwise is refused. No Qt, no drawing: the window turns the bytes into images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What a pack may cost.
inline constexpr std::size_t MAX_PACK_BYTES = 64u << 20;         // the zip file
inline constexpr std::uint64_t MAX_PACK_ENTRY_BYTES = 16u << 20;  // one file, uncompressed
inline constexpr std::uint64_t MAX_PACK_TOTAL_BYTES = 256u << 20; // every file read, uncompressed
inline constexpr std::size_t MAX_PACK_ENTRIES = 10000;            // entries in the zip, and icons listed
inline constexpr std::size_t MAX_PACK_JSON_DEPTH = 8;
inline constexpr std::size_t MAX_PACK_TEXT_BYTES = 1024;          // a name, uuid, category, file name or issuer

class icon_pack_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct pack_icon {
    std::string filename;  // a safe path inside the pack
    std::string category;
    std::vector<std::string> issuers;
    std::string bytes;  // the file's contents (SVG or PNG, as the pack has it)
};

struct icon_pack {
    std::string uuid;  // letters, digits and '-' alone: safe as a file name
    std::string name;
    std::int64_t version = 0;
    std::vector<pack_icon> icons;
};

// Whether `path`, a name inside a pack, stays in the pack's folder: relative,
// not empty, no "." or ".." part, no empty part, no backslash or NUL.
bool safe_pack_path(std::string_view path);

// The pack in the zip `zip_bytes`, each listed icon with its file's bytes.
// Throws icon_pack_error naming the fault: not a zip, no pack.json, too large,
// too many entries, a field missing or of the wrong kind, an unsafe or missing
// file name.
icon_pack read_icon_pack(std::string_view zip_bytes);

}  // namespace velmora
