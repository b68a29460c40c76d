// The QR layer: codes read from images that qrencode and ImageMagick made
// (tests/fixtures/make_qr_fixtures.py, run by CTest before this test), images
// refused, and codes we make read back by our reader and by zbarimg.
#include "qr/qr.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using test::read_all;

const std::filesystem::path FIXTURES = VELMORA_QR_FIXTURES;

// An otpauth-migration URI of four accounts, as a phone's transfer screen shows it.
constexpr std::string_view TRANSFER_URI =
    "otpauth-migration://offline?data=CjgKFHibNMr1Ty4iCs2UHnG4jVg2hm0NEhFhbGljZUBleGFtcGxlLmNvbRoHRXhhbXBsZSAB"
    "KAEwAgonChSFi2NUnpS%2BLKzGf1t%2B8o8tmQOVnxIDYm9iGgRTaG9wIAEoATACCjMKFGPT2JPc51J3nIQWKRfsj%2FGvSmQiEg9jYXJv"
    "bEBtYWlsLnRlc3QaBE1haWwgASgBMAIKJwoU02fhjV6236RlpTMfdY55PqlalOsSBGRhdmUaA0dpdCABKAEwAhABGAEgACiVmu86";

std::vector<std::string> texts(const std::vector<secret>& codes) {
    std::vector<std::string> out;
    for (const secret& code : codes) out.emplace_back(view(code));
    return out;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::istringstream in(read_all(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ReadQrCodes, FindsEveryCodeInReadingOrder) {
    // Each image's expected texts are in the .txt file the fixture script wrote beside it.
    for (const char* image : {"one.png", "one-jpeg.jpg", "turned.png", "transparent.png", "keyed.png", "utf8.png",
                              "latin1.png", "screenshot.png", "screenshot-jpeg.jpg", "column.png", "no-code.png"}) {
        SCOPED_TRACE(image);
        const std::filesystem::path path = FIXTURES / image;
        const std::string bytes = read_all(path);
        ASSERT_FALSE(bytes.empty()) << "missing fixture; run ctest, which makes them first";
        EXPECT_EQ(texts(read_qr_codes(bytes)), lines_of(std::filesystem::path(path).replace_extension(".txt")));
    }
}

TEST(ReadQrCodes, RefusesWhatIsNotAnImageItReads) {
    const std::string png = read_all(FIXTURES / "one.png");
    ASSERT_FALSE(png.empty());
    std::string over_limit = png;
    over_limit.resize(MAX_IMAGE_BYTES + 1);
    const struct {
        const char* rule;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP"},
        {"another image format", read_all(FIXTURES / "bad-gif.gif")},
        {"PNG signature alone", png.substr(0, 8)},
        {"JPEG start alone", "\xFF\xD8\xFF"},
        {"truncated PNG", read_all(FIXTURES / "bad-truncated.png")},
        {"JPEG Huffman table of more than 256 symbols", read_all(FIXTURES / "bad-huffman.jpg")},
        {"PNG wider than MAX_IMAGE_SIDE", read_all(FIXTURES / "bad-wide.png")},
        {"PNG of more than MAX_IMAGE_PIXELS", read_all(FIXTURES / "bad-large.png")},
        {"PNG header declaring 60000x60000", read_all(FIXTURES / "bad-huge.png")},
        {"JPEG header declaring more than MAX_IMAGE_PIXELS", read_all(FIXTURES / "bad-large.jpg")},
        {"more than MAX_IMAGE_BYTES", over_limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_THROW(read_qr_codes(c.bytes), qr_error);
    }
}

// A picture of nothing but finder patterns costs ZXing minutes; the scan gives
// up on it (or, on a machine fast enough, finds nothing) within its budget.
// Without a bound this test runs past the time CTest allows it.
TEST(ReadQrCodes, GivesUpOnAPictureTooCostlyToScan) {
    const std::string bytes = read_all(FIXTURES / "costly-finder-grid.png");
    ASSERT_FALSE(bytes.empty());
    try {
        EXPECT_TRUE(read_qr_codes(bytes).empty());
    } catch (const qr_error& fault) {
        EXPECT_NE(std::string(fault.what()).find("took too long"), std::string::npos) << fault.what();
    }
}

TEST(LooksLikeImage, KnowsPngAndJpegByTheirFirstBytes) {
    const struct {
        std::string_view bytes;
        bool image;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n", true},
        {"\xFF\xD8\xFF\xE0", true},
        {"\x89PNG\r\n\x1a", false},  // cut short
        {"\xFF\xD8", false},
        {"GIF89a", false},
        {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_image(c.bytes), c.image) << testing::PrintToString(c.bytes);
}

TEST(ReadQrCodesGrey, RefusesSizesOutOfRange) {
    const unsigned char pixels[16] = {};
    const struct {
        const char* rule;
        const unsigned char* pixels;
        int width, height, stride;
    } cases[] = {
        {"no pixels", nullptr, 4, 4, 4},
        {"no width", pixels, 0, 4, 4},
        {"negative height", pixels, 4, -1, 4},
        {"rows shorter than the width", pixels, 4, 4, 3},
        {"wider than MAX_IMAGE_SIDE", pixels, MAX_IMAGE_SIDE + 1, 1, MAX_IMAGE_SIDE + 1},
        {"more than MAX_IMAGE_PIXELS", pixels, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_THROW(read_qr_codes_grey(c.pixels, c.width, c.height, c.stride), qr_error);
    }
}

// `matrix` as grey pixels, `scale` pixels per module, with the four-module quiet
// zone; each row is followed by `padding` black bytes that are not part of the image.
struct rendered {
    int width;
    int stride;
    std::vector<unsigned char> pixels;
};

rendered render(const qr_matrix& matrix, int scale, int padding) {
    const int width = (matrix.size + 8) * scale;
    rendered image{width, width + padding, {}};
    image.pixels.assign(static_cast<std::size_t>(image.stride * width), 0);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            const int row = y / scale - 4;
            const int column = x / scale - 4;
            const bool inside = row >= 0 && row < matrix.size && column >= 0 && column < matrix.size;
            image.pixels[static_cast<std::size_t>(y * image.stride + x)] =
                inside && matrix.dark_at(row, column) ? 0 : 255;
        }
    }
    return image;
}

TEST(MakeQr, ReadsBackAsTheSameText) {
    const std::string longest(2331, 'x');
    for (const std::string_view text :
         {std::string_view("otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example"),
          TRANSFER_URI, std::string_view("otpauth://totp/東京:ユーザー?secret=JBSWY3DPEHPK3PXP"),
          std::string_view("1"), std::string_view(longest)}) {
        SCOPED_TRACE(text.substr(0, 40));
        const qr_matrix matrix = make_qr(text);
        ASSERT_EQ(matrix.dark.size(), static_cast<std::size_t>(matrix.size * matrix.size));
        const rendered image = render(matrix, 3, 5);
        EXPECT_EQ(texts(read_qr_codes_grey(image.pixels.data(), image.width, image.width, image.stride)),
                  std::vector<std::string>{std::string(text)});
    }
}

// The smallest code at level M in byte mode: version 1 (21 modules) holds 14
// bytes, version 2 (25) holds 26, version 40 (177) holds 2331.
TEST(MakeQr, PicksTheSmallestCodeAtLevelM) {
    const struct {
        std::size_t bytes;
        int size;
    } cases[] = {{1, 21}, {14, 21}, {15, 25}, {26, 25}, {27, 29}, {2331, 177}};
    for (const auto& c : cases) EXPECT_EQ(make_qr(std::string(c.bytes, 'a')).size, c.size) << c.bytes << " bytes";
}

TEST(MakeQr, RefusesEmptyAndTooLongTexts) {
    EXPECT_THROW(make_qr(""), qr_error);
    EXPECT_THROW(make_qr(std::string(2332, 'a')), qr_error);
}

// zbarimg, a reader independent of ours, reads our codes from a PGM file.
struct MakeQrWithZbar : test::TempFolder {};

TEST_F(MakeQrWithZbar, ReadsTheSameText) {
    for (const std::string_view text :
         {std::string_view("otpauth://totp/Shop:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Shop"), TRANSFER_URI}) {
        const rendered image = render(make_qr(text), 4, 0);
        const std::filesystem::path file = dir / "code.pgm";
        std::string pgm = "P5 " + std::to_string(image.width) + " " + std::to_string(image.width) + " 255\n";
        pgm.append(image.pixels.begin(), image.pixels.end());
        test::write_all(file, pgm);

        const std::string command = "zbarimg -q --raw '" + file.string() + "' 2>/dev/null";
        const std::unique_ptr<FILE, int (*)(FILE*)> zbar(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(zbar);
        std::string out;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, zbar.get())) > 0;) out.append(buffer, n);
        EXPECT_EQ(out, std::string(text) + "\n");
    }
}

}  // namespace
}  // namespace velmora
