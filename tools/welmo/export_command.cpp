#include "export_command.hpp"

#include "files.hpp"
#include "helper_commands.hpp"
#include "options.hpp"
#include "output.hpp"

#include "welmo/image/export.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace welmo::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kExportUsage = R"(usage: welmo export --type tiff|bmp|gif|jpeg|png|jp2 [--quality Q] IN OUT
       welmo export --best IN DIR

Writes the image file IN in another form (no helper needed).
  --type T       OUT gets IN's best bitmap in the file type T. A document
                 without a bitmap (PDF, EPS) cannot be written so.
  --quality Q    the compression factor from 0 (smallest file) to 1 (best
                 quality), for jpeg and jp2; other types ignore it. Without
                 it, jpeg is written at 0.9 and jp2 losslessly (1).
  --best         writes the data of IN's most faithful representation, a PDF,
                 EPS or PICT document or else LZW-compressed TIFF, as
                 DIR/NAME.pdf, .eps, .pict or .tiff (NAME: IN's name without
                 its extension), and prints the path written.
OUT is replaced whole or left as it was; DIR is made when missing.
)";

struct FileType {
    const char* name;
    NSBitmapImageFileType type;
    float defaultQuality; // the platform writer's own default
};

constexpr FileType kFileTypes[] = {
    { "tiff", NSTIFFFileType, 1.0f }, { "bmp", NSBMPFileType, 1.0f }, { "gif", NSGIFFileType, 1.0f },
    { "jpeg", NSJPEGFileType, 0.9f }, { "png", NSPNGFileType, 1.0f }, { "jp2", NSJPEG2000FileType, 1.0f },
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "welmo export: %s\n", message.c_str());
    return 1;
}

std::optional<float> quality(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0.0 || value > 1.0)
        return std::nullopt;
    return static_cast<float>(value);
}

NSImage readImage(const std::string& path)
{
    try {
        return NSImage::initWithContentsOfFile(stringWithFileSystemRepresentation(path));
    } catch (...) {
        return nullptr;
    }
}

} // namespace

int runExportCommand(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(kExportUsage, stdout);
        return 0;
    }
    const FileType* fileType = nullptr;
    std::optional<float> factor;
    bool best = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded) {
            operands.push_back(argument);
        } else if (argument == kEndOfOptions) {
            optionsEnded = true;
        } else if (argument == "--type" || argument == "--quality") {
            if (i + 1 == arguments.size())
                return usageError(kExportUsage, argument + " needs a value");
            const std::string& value = arguments[++i];
            if (argument == "--type") {
                fileType = nullptr;
                for (const FileType& candidate : kFileTypes)
                    if (value == candidate.name)
                        fileType = &candidate;
                if (!fileType)
                    return usageError(kExportUsage, "--type is tiff, bmp, gif, jpeg, png or jp2, not '" + value + "'");
            } else if (!(factor = quality(value))) {
                return usageError(kExportUsage, "--quality takes a number from 0 to 1, not '" + value + "'");
            }
        } else if (argument == "--best") {
            best = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usageError(kExportUsage, "unexpected argument '" + displayName(argument) + "'");
        } else {
            operands.push_back(argument);
        }
    }
    if (best == (fileType != nullptr))
        return usageError(kExportUsage, "export needs either --type T or --best");
    if (best && factor)
        return usageError(kExportUsage, "--quality goes with --type");
    if (operands.size() != 2)
        return usageError(kExportUsage, best ? "export --best needs IN and DIR" : "export --type needs IN and OUT");
    const std::string& in = operands[0];
    const std::string& out = operands[1];

    const NSImage image = readImage(in);
    if (image.isNil())
        return fail("cannot read '" + displayName(in) + "' as an image (missing, damaged or of an unknown format)");

    std::string failure;
    if (!best) {
        const NSData data = representationUsingType(image, fileType->type, factor.value_or(fileType->defaultQuality));
        if (data.isNil())
            return fail("'" + displayName(in) + "' has no bitmap that can be written as " + fileType->name);
        if (!writeWhole(out, data.chars(), false, &failure))
            return fail(failure);
        return 0;
    }

    NSString extension;
    const NSData data = bestRepresentationAndFileExtension(image, &extension);
    if (data.isNil())
        return fail("'" + displayName(in) + "' has no representation that can be written");
    std::error_code error;
    fs::create_directories(out, error);
    if (!fs::is_directory(out))
        return fail("cannot make the folder '" + displayName(out) + "'"
                    + (error ? ": " + error.message() : std::string()));
    const fs::path path = fs::path(out) / (fs::path(in).stem().string() + "." + extension.UTF8String());
    if (!writeWhole(path, data.chars(), false, &failure))
        return fail(failure);
    std::printf("%s\n", path.c_str());
    return 0;
}

} // namespace welmo::cli
