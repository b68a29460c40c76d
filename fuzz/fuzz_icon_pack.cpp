// Icon pack zip files: whatever the bytes, the reader returns a pack whose
// every file name stays in the pack's folder and whose files keep within the
// bounds, or throws icon_pack_error.
#include "fuzz/fuzz_check.h"
#include "icons/icon_pack.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const icon_pack pack = read_icon_pack(bytes);
        require(!pack.uuid.empty() && pack.uuid.find('/') == std::string::npos, "the uuid is safe as a file name");
        require(pack.icons.size() <= MAX_PACK_ENTRIES, "icons are bounded");
        std::uint64_t total = 0;
        for (const pack_icon& icon : pack.icons) {
            require(safe_pack_path(icon.filename), "every icon's file stays in the pack");
            require(icon.bytes.size() <= MAX_PACK_ENTRY_BYTES, "every file is bounded");
            total += icon.bytes.size();
        }
        require(total <= MAX_PACK_TOTAL_BYTES, "the files together are bounded");
    } catch (const icon_pack_error&) {
    }
    return 0;
}
