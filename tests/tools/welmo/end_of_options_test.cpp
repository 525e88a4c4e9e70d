// Every command takes "--", after which a name that begins with "-" is a
// name, not an option: end to end, in a folder of such names.
#include "welmo/platform/graphics/image_rep.hpp"

#include "support/command_line.hpp"
#include "support/temporary_directory.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace welmo {
namespace {

namespace fs = std::filesystem;

TEST(EndOfOptions, EveryCommandTakesNamesThatBeginWithADash)
{
    const testing::TemporaryDirectory folder;
    const auto bitmap =
        NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 40, 30, 8, 3, false, false, NSDeviceRGBColorSpace, 0, 0);
    folder.write("-in.png", bitmap->representationUsingType(NSPNGFileType).chars());
    folder.write("-data.csv", "a,b\n1,2\n");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* made; // a file or folder the command makes, or null
    };
    const Case cases[] = {
        { { "info", "--", "-in.png" }, 0, nullptr },
        { { "info", "--json", "--", "-in.png" }, 0, nullptr },
        { { "thumbnail", "-s", "16", "--", "-in.png", "-thumbnail.png" }, 0, "-thumbnail.png" },
        { { "export", "--type", "jpeg", "--", "-in.png", "-out.jpg" }, 0, "-out.jpg" },
        { { "export", "--best", "--", "-in.png", "-best" }, 0, "-best/-in.tiff" },
        { { "filter", "negativeImage", "--", "-in.png", "-negative.png" }, 0, "-negative.png" },
        { { "table", "--", "-data.csv" }, 0, nullptr },
        { { "thumbnails", "--out", "thumbnails", "--", "-in.png" }, 0, "thumbnails/-in.png.tiff" },
        // Without "--", the same names are refused as options.
        { { "info", "-in.png" }, 2, nullptr },
        { { "table", "-data.csv" }, 2, nullptr },
        { { "export", "--type", "jpeg", "-in.png", "-out.jpg" }, 2, nullptr },
        // After "--", "--help" is a name like any other, here of no file.
        { { "info", "--", "--help" }, 1, nullptr },
        { { "export", "--type", "png", "--", "--help", "out.png" }, 1, nullptr },
        { { "sort", "--", "--help" }, 2, nullptr },
    };
    for (const Case& c : cases) {
        const testing::CommandResult result = testing::runCLI(c.arguments, {}, folder.path().string());
        EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.arguments) << ": " << result.err;
        EXPECT_EQ(result.out.find("usage:"), std::string::npos) << ::testing::PrintToString(c.arguments);
        if (c.made) {
            EXPECT_TRUE(fs::exists(folder.path() / c.made)) << c.made;
        }
    }
}

} // namespace
} // namespace welmo
