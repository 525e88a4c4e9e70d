#include "thumbnail_command.hpp"

#include "broker.hpp"
#include "confined_jobs.hpp"
#include "files.hpp"
#include "helper_commands.hpp"
#include "options.hpp"
#include "output.hpp"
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
enlarged. INPUT is read only once this process has confined itself. OUTPUT
itself is written (made when missing), never replaced by another file; when
INPUT cannot be read or OUTPUT written, the status is 1 and an OUTPUT that is
there is left empty. This is the program that the thumbnailer entry
share/thumbnailers/welmo.thumbnailer runs ("welmo thumbnail -s %s %i %o").
Give "--" before a name that begins with "-".
  -s SIZE       the box, in pixels, from 1 to 4096
  --entry PATH  print that thumbnailer entry, for the welmo at PATH (GNOME
                runs thumbnailers where only /usr is visible: PATH must be
                under /usr for GNOME, and a warning says when it is not)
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
        const std::string program = read->value("--entry");
        // GNOME's thumbnail factory runs the program under bubblewrap with
        // only /usr to be seen: from anywhere else every thumbnail fails.
        if (!std::filesystem::path(program).lexically_normal().string().starts_with("/usr/"))
            std::fprintf(stderr, "welmo thumbnail: warning: %s is not under /usr: GNOME runs thumbnailers in a sandbox "
                                 "that shows only /usr, so GNOME cannot use this entry\n",
                         displayName(program).c_str());
        std::fputs(thumbnailerEntry(program).c_str(), stdout);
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

    const std::string& input = files[0];
    const std::string& output = files[1];
    // Named whole, for the worker has the files of a package or beside a
    // web page opened by their full names.
    std::error_code absoluteError;
    const std::string absolute = std::filesystem::absolute(input, absoluteError).string();
    const std::string& source = absoluteError ? input : absolute;
    ConfinedReader reader(ConfinedReader::Kind::InPlace);
    const workers::VariantRef reply = reader.call(
        "Thumbnail", "(uay)", g_variant_new("(^ayub)", source.c_str(), guint32(size), TRUE), source);
    guint32 status = kThumbnailNotAnImage;
    GVariant* bytes = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(u@ay)", &status, &bytes);
    gsize length = 0;
    const char* png = bytes ? static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1)) : nullptr;
    const std::string data = status == kThumbnailMade && png ? std::string(png, length) : std::string();
    const std::string undrawn = status == kThumbnailNotDrawn ? reasonOfUndrawnThumbnail(png, length) : std::string();
    if (bytes)
        g_variant_unref(bytes);
    if (data.empty()) {
        std::error_code error;
        const std::string reason = !std::filesystem::exists(input, error) ? "no such file"
            : status == kThumbnailNotDrawn                                ? undrawn
                                                                          : "not an image this program reads";
        std::fprintf(stderr, "welmo thumbnail: %s: %s\n", displayName(input).c_str(), reason.c_str());
        // Never the input itself, named twice: a failure loses no file.
        if (!std::filesystem::equivalent(input, output, error))
            emptyFile(output);
        return 1;
    }
    std::string failure;
    if (!writeInto(output, data, &failure)) {
        std::fprintf(stderr, "welmo thumbnail: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace welmo::cli
