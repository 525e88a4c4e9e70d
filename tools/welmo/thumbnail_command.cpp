#include "thumbnail_command.hpp"

#include "broker.hpp"
#include "confined_jobs.hpp"
#include "files.hpp"
#include "helper_commands.hpp"
#include "options.hpp"
#include "thumbnail_service.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>

namespace welmo::cli {

namespace {

constexpr const char* kThumbnailUsage = R"(usage: welmo thumbnail [-s SIZE] INPUT OUTPUT
       welmo thumbnail --entry PATH

Writes the thumbnail of the file INPUT to OUTPUT as a PNG: the picture fitted
into SIZE x SIZE pixels (default 256) with its proportions kept, never
enlarged. INPUT is read by a confined worker. This is the program that the
thumbnailer entry share/thumbnailers/welmo.thumbnailer runs
("welmo thumbnail -s %s %i %o").
  -s SIZE       the box, in pixels, from 1 to 4096
  --entry PATH  print that thumbnailer entry, for the welmo at PATH
)";

} // namespace

int runThumbnailCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "-s", true }, { "--size", true }, { "--entry", true } }, kThumbnailUsage,
                                    0, 2, "thumbnail needs an INPUT and an OUTPUT");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    if (read->has("--entry")) {
        if (!read->operands.empty())
            return usageError(kThumbnailUsage, "--entry takes no INPUT or OUTPUT");
        std::fputs(thumbnailerEntry(read->value("--entry")).c_str(), stdout);
        return 0;
    }
    if (read->operands.size() != 2)
        return usageError(kThumbnailUsage, "thumbnail needs an INPUT and an OUTPUT");
    const std::string sizeText = read->value("-s", read->value("--size", "256"));
    int size = 0;
    const auto parsed = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (parsed.ec != std::errc() || parsed.ptr != sizeText.data() + sizeText.size() || size < 1 || size > 4096)
        return usageError(kThumbnailUsage, "-s takes a number of pixels from 1 to 4096");
    const std::vector<std::string>& files = read->operands;

    ConfinedReader reader(ConfinedReader::Kind::InPlace);
    const workers::VariantRef reply = reader.call(
        "Thumbnail", "(uay)", g_variant_new("(sub)", files[0].c_str(), guint32(size), TRUE), files[0]);
    guint32 status = kThumbnailNotAnImage;
    GVariant* bytes = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(u@ay)", &status, &bytes);
    gsize length = 0;
    const char* png = bytes ? static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1)) : nullptr;
    const std::string data = status == kThumbnailMade && png ? std::string(png, length) : std::string();
    if (bytes)
        g_variant_unref(bytes);
    if (data.empty()) {
        std::error_code error;
        const char* reason = !std::filesystem::exists(files[0], error) ? "no such file"
            : status == kThumbnailNotDrawn                             ? "nothing could be drawn"
                                                                       : "not an image this program reads";
        std::fprintf(stderr, "welmo thumbnail: %s: %s\n", files[0].c_str(), reason);
        return 1;
    }
    std::string failure;
    if (!writeWhole(files[1], data, false, &failure)) {
        std::fprintf(stderr, "welmo thumbnail: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace welmo::cli
