// welmo info on camera files: the previews a JPEG stores, and which one the
// helper's 256-box thumbnail comes from.
#include "platform/graphics/codec_fixtures.hpp"
#include "support/command_line.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>
#include <string>

namespace welmo {
namespace {

using testing::Bytes;
using testing::runCLI;
using testing::TemporaryDirectory;

Bytes jpeg(int wide, int high, Bytes app1 = {})
{
    testing::JPEGOptions options;
    options.width = wide;
    options.height = high;
    options.quality = 70;
    options.samples = [wide, high](int x, int y, int s) { return unsigned(s == 0 ? x * 255 / wide : s == 1 ? y * 255 / high : 128); };
    options.app1 = std::move(app1);
    return testing::makeJPEG(options);
}

struct Case {
    const char* name;
    Bytes bytes;
    std::string lines; // the lines after the representations
    std::string source;
};

TEST(InfoCommand, NamesTheThumbnailsSource)
{
    const Bytes thumbnail = jpeg(160, 107);
    const Case cases[] = {
        { "MPF and EXIF", testing::withMultiPicture(jpeg(2400, 1600, testing::exifBlock(0, thumbnail)), { { 0x010002, jpeg(800, 534) } }),
          "  preview: MPF large thumbnail 800 x 534, the same picture\n"
          "  preview: EXIF thumbnail 160 x 107, the same picture\n"
          "  thumbnail (256 box): from the MPF large thumbnail 800 x 534\n",
          "the MPF large thumbnail 800 x 534" },
        { "turned, MPF cropped", testing::withMultiPicture(jpeg(2400, 1600, testing::exifBlock(6, {})), { { 0x010002, jpeg(600, 534) } }),
          "  preview: MPF large thumbnail 534 x 600, not the picture\n"
          "  thumbnail (256 box): from the picture\n",
          "the picture" },
        { "EXIF thumbnail smaller than the box", jpeg(2400, 1600, testing::exifBlock(0, thumbnail)),
          "  preview: EXIF thumbnail 160 x 107, the same picture\n"
          "  thumbnail (256 box): from the picture\n",
          "the picture" },
    };
    TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = directory.write("-camera photo.jpg", { reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size() });
        const testing::CommandResult text = runCLI({ "info", path.string() });
        ASSERT_EQ(text.status, 0) << text.err;
        const std::size_t representations = text.out.find("  0: ");
        ASSERT_NE(representations, std::string::npos) << text.out;
        EXPECT_EQ(text.out.substr(text.out.find('\n', representations) + 1), c.lines);
        const testing::CommandResult json = runCLI({ "info", "--json", path.string() });
        EXPECT_NE(json.out.find("\"thumbnailSource\": \"" + c.source + "\""), std::string::npos) << json.out;
    }
    // A file without previews is described as before.
    const auto plain = directory.write("plain.jpg", { reinterpret_cast<const char*>(thumbnail.data()), thumbnail.size() });
    const testing::CommandResult text = runCLI({ "info", "--json", plain.string() });
    EXPECT_EQ(text.out.find("previews"), std::string::npos) << text.out;
}

} // namespace
} // namespace welmo
