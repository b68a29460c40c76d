// image_codes() for the terminal program: the QR module, velmora-qr.so, is
// loaded the first time an image is read, so that nothing else the program
// does (a password change above all) loads or binds ZXing, libpng or
// libjpeg-turbo.
#include "entry/modules.h"
#include "formats/formats.h"
#include "formats/image_codes.h"

#include <array>
#include <string>

namespace velmora {
namespace {

constexpr const char* MODULE = "velmora-qr.so";

using read_codes_function = decltype(&velmora_qr_read_codes);

read_codes_function read_codes() {
    static const read_codes_function loaded = [] {
        try {
            return reinterpret_cast<read_codes_function>(
                module_function(load_module(MODULE), MODULE, "velmora_qr_read_codes"));
        } catch (const module_error& fault) {
            throw format_error(std::string("cannot load the QR reader: ") + fault.what());
        }
    }();
    return loaded;
}

void add_text(void* context, const char* text, std::size_t size) {
    static_cast<std::vector<secret>*>(context)->emplace_back(text, text + size);
}

}  // namespace

std::vector<secret> image_codes(std::string_view image_bytes) {
    std::vector<secret> texts;
    std::array<char, 512> error{};
    if (read_codes()(image_bytes.data(), image_bytes.size(), add_text, &texts, error.data(), error.size()) != 0) {
        throw format_error(error.data());
    }
    return texts;
}

}  // namespace velmora
