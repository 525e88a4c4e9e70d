#include "filter_command.hpp"

#include "welmo/bitmap/convolution.hpp"
#include "welmo/bitmap/entropy.hpp"
#include "welmo/bitmap/layout.hpp"
#include "welmo/bitmap/negative.hpp"
#include "welmo/bitmap/point_filters.hpp"
#include "welmo/bitmap/statistical_filters.hpp"
#include "welmo/bitmap/transformation_tables.hpp"
#include "welmo/bitmap/transparency_and_tint.hpp"
#include "welmo/platform/foundation/data.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::cli {

namespace {

using Bitmap = std::shared_ptr<NSBitmapImageRep>;
using Arguments = std::vector<std::string>;

struct Operation {
    const char* name;
    const char* arguments;
    const char* summary;
    std::size_t count; // arguments before IN (OUT follows unless writesFile is false)
    bool writesFile;
};

const Operation kOperations[] = {
    { "clear", "VALUE", "set every colour byte to VALUE mod 256", 1, true },
    { "bitmapImageRepWithAlpha", "", "add an alpha channel, fully opaque", 0, true },
    { "scaleWithDivisor", "DIVISOR OFFSET", "each colour sample s becomes s / DIVISOR + OFFSET", 2, true },
    { "applyMatrixFilter", "M DIVISOR OFFSET", "3 x 3 weights M, nine integers \"a,b,c,d,e,f,g,h,i\" row by row", 3, true },
    { "applyMatrixesFilter", "SIZE WEIGHTS DIVISOR OFFSET",
      "SIZE x SIZE matrices (odd SIZE), WEIGHTS comma-separated, one matrix after another", 4, true },
    { "edgeDetect", "add|replace", "Prewitt edge strength added to the picture, or instead of it", 1, true },
    { "applyStatisticalFilter", "mono|channels", "histogram equalisation, of all colour bytes or per channel", 1, true },
    { "applyNormalizeFilter", "mono|channels", "stretch the range of sample values (or pixel means) to 0..255", 1, true },
    { "medianFilter", "SIZE", "median of each SIZE x SIZE window (odd SIZE, at least 3)", 1, true },
    { "applySampleFilter", "invert", "each colour sample s becomes 255 - s", 1, true },
    { "applyInterlaceFilter", "SHIFT", "every second row (from the last) shifted right by SHIFT bits", 1, true },
    { "grayScale", "none|THRESHOLD", "grey, or black and white by THRESHOLD (0..255)", 1, true },
    { "makeTransparentRed", "RED GREEN BLUE THRESHOLD",
      "pixels near the key colour (fractions 0..1) lose opacity; adds alpha first", 4, true },
    { "makeTransparentGray", "GRAY THRESHOLD", "the same with a grey key", 2, true },
    { "tintRed", "RED GREEN BLUE", "add fractions of 255 to the colour channels (negative takes away)", 3, true },
    { "tintGray", "GRAY", "the same amount on every channel", 1, true },
    { "negativeImageRep", "", "the negative: each colour sample v becomes 255 - v", 0, true },
    { "entropy", "X Y WIDTH HEIGHT", "print brightness, entropy and entropySquare of a rectangle (no OUT)", 4, false },
};

std::string usage()
{
    std::string text = "usage: welmo filter OPERATION [ARGUMENTS] IN OUT\n\n"
                       "Runs one bitmap filter on the image IN (its first page or frame) and writes\n"
                       "the result to OUT as PNG (.png) or TIFF (.tif, .tiff). The filters take 8-bit\n"
                       "bitmaps with samples side by side; colour samples change, alpha keeps its\n"
                       "value unless the operation says otherwise.\n\nOperations:\n";
    for (const Operation& operation : kOperations) {
        std::string head = std::string("  ") + operation.name + (operation.arguments[0] ? " " : "") + operation.arguments;
        if (head.size() < 40)
            head.resize(40, ' ');
        else
            head += "\n" + std::string(40, ' ');
        text += head + operation.summary + "\n";
    }
    text += "\nExample: welmo filter medianFilter 5 photo.png smooth.png\n";
    return text;
}

std::optional<double> number(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> integer(const std::string& text)
{
    const auto value = number(text);
    if (!value || *value != std::floor(*value) || std::fabs(*value) > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<std::vector<std::int32_t>> integers(const std::string& text)
{
    std::vector<std::int32_t> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const auto value = integer(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!value)
            return std::nullopt;
        values.push_back(static_cast<std::int32_t>(*value));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return values;
}

// Histogram equalisation: each value goes to its share of the samples at or below it.
bool equalize(NSBitmapImageRep&, std::int32_t, const std::uint32_t* histogram, std::uint8_t* table)
{
    std::uint64_t total = 0;
    for (int i = 0; i < 256; ++i)
        total += histogram[i];
    if (total == 0)
        return false;
    std::uint64_t below = 0;
    for (int i = 0; i < 256; ++i) {
        below += histogram[i];
        table[i] = static_cast<std::uint8_t>(below * 255 / total);
    }
    return true;
}

std::int32_t invertSample(std::int32_t sample) { return 255 - sample; }

int fail(const std::string& message)
{
    std::fprintf(stderr, "welmo filter: %s\n", message.c_str());
    return 1;
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "welmo filter: %s\n\n%s", message.c_str(), usage().c_str());
    return 2;
}

// Runs the operation on bitmap (replacing it for those that make a new
// one); an empty answer, or the text of a usage error.
std::string apply(const Operation& operation, const Arguments& a, Bitmap& bitmap)
{
    const std::string name = operation.name;
    const auto f = [&](std::size_t i) { return number(a[i]); };
    const auto n = [&](std::size_t i) { return integer(a[i]); };
    const auto bad = [&](std::size_t i) { return "'" + a[i] + "' is not a valid argument of " + name; };
    if (name == "clear") {
        if (!n(0) || *n(0) < 0)
            return bad(0);
        clear(*bitmap, std::uint32_t(*n(0)));
    } else if (name == "bitmapImageRepWithAlpha") {
        bitmap = bitmapImageRepWithAlpha(*bitmap);
    } else if (name == "scaleWithDivisor") {
        for (std::size_t i : { 0u, 1u })
            if (!f(i))
                return bad(i);
        if (*f(0) == 0)
            return "the divisor must not be 0";
        scaleWithDivisor(*bitmap, float(*f(0)), float(*f(1)));
    } else if (name == "applyMatrixFilter") {
        const auto weights = integers(a[0]);
        if (!weights || weights->size() != 9)
            return "the matrix must be nine integers separated by commas";
        for (std::size_t i : { 1u, 2u })
            if (!n(i))
                return bad(i);
        if (*n(1) == 0)
            return "the divisor must not be 0";
        std::int32_t matrix[3][3];
        for (int i = 0; i < 9; ++i)
            matrix[i / 3][i % 3] = (*weights)[std::size_t(i)];
        applyMatrixFilter(*bitmap, matrix, std::int32_t(*n(1)), std::int32_t(*n(2)));
    } else if (name == "applyMatrixesFilter") {
        const auto size = n(0);
        const auto weights = integers(a[1]);
        if (!size || *size < 3 || *size % 2 == 0 || *size > 99)
            return "SIZE must be odd, 3 to 99";
        if (!weights || weights->empty() || weights->size() % std::size_t(*size * *size) != 0)
            return "WEIGHTS must hold SIZE x SIZE integers for each matrix";
        for (std::size_t i : { 2u, 3u })
            if (!n(i))
                return bad(i);
        if (*n(2) == 0)
            return "the divisor must not be 0";
        applyMatrixesFilter(*bitmap, weights->data(), std::uint32_t(weights->size() / std::size_t(*size * *size)),
                            std::uint32_t(*size), std::int32_t(*n(2)), std::int32_t(*n(3)));
    } else if (name == "edgeDetect") {
        if (a[0] != "add" && a[0] != "replace")
            return bad(0);
        edgeDetect(*bitmap, a[0] == "add");
    } else if (name == "applyStatisticalFilter" || name == "applyNormalizeFilter") {
        if (a[0] != "mono" && a[0] != "channels")
            return bad(0);
        if (name == "applyStatisticalFilter")
            applyStatisticalFilter(*bitmap, equalize, a[0] == "mono");
        else
            applyNormalizeFilter(*bitmap, nullptr, a[0] == "mono");
    } else if (name == "medianFilter") {
        if (!n(0) || *n(0) < 3 || *n(0) % 2 == 0)
            return "SIZE must be odd and at least 3";
        medianFilter(*bitmap, std::uint32_t(*n(0)));
    } else if (name == "applySampleFilter") {
        if (a[0] != "invert")
            return bad(0);
        applySampleFilter(*bitmap, invertSample);
    } else if (name == "applyInterlaceFilter") {
        if (!n(0) || *n(0) < 0)
            return bad(0);
        applyInterlaceFilter(*bitmap, std::uint32_t(*n(0)));
    } else if (name == "grayScale") {
        if (a[0] == "none") {
            grayScale(*bitmap, false, 0);
        } else {
            if (!n(0) || *n(0) < 0 || *n(0) > 255)
                return bad(0);
            grayScale(*bitmap, true, std::uint32_t(*n(0)));
        }
    } else if (name == "makeTransparentRed" || name == "makeTransparentGray") {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!f(i))
                return bad(i);
        if (!bitmap->hasAlpha())
            bitmap = bitmapImageRepWithAlpha(*bitmap);
        if (bitmap && name == "makeTransparentRed")
            makeTransparentRed(*bitmap, float(*f(0)), float(*f(1)), float(*f(2)), float(*f(3)));
        else if (bitmap)
            makeTransparentGray(*bitmap, float(*f(0)), float(*f(1)));
    } else if (name == "tintRed" || name == "tintGray") {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!f(i))
                return bad(i);
        if (name == "tintRed")
            tintRed(*bitmap, float(*f(0)), float(*f(1)), float(*f(2)));
        else
            tintGray(*bitmap, float(*f(0)));
    } else if (name == "negativeImageRep") {
        bitmap = negativeImageRep(*bitmap);
    }
    return {};
}

bool hasExtension(const std::string& path, const char* extension)
{
    const std::string suffix = extension;
    if (path.size() <= suffix.size())
        return false;
    std::string tail = path.substr(path.size() - suffix.size());
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
}

} // namespace

int runFilterCommand(int argc, char** argv)
{
    Arguments arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
    }
    if (arguments.empty())
        return usageError("filter needs an OPERATION");
    const Operation* operation = nullptr;
    for (const Operation& candidate : kOperations)
        if (arguments[0] == candidate.name)
            operation = &candidate;
    if (!operation)
        return usageError("unknown operation '" + arguments[0] + "'");
    const std::size_t files = operation->writesFile ? 2 : 1;
    if (arguments.size() != 1 + operation->count + files)
        return usageError(std::string(operation->name) + " takes " + (operation->arguments[0] ? operation->arguments : "no arguments")
                          + (operation->writesFile ? " IN OUT" : " IN"));
    const Arguments operands(arguments.begin() + 1, arguments.begin() + 1 + std::ptrdiff_t(operation->count));
    const std::string in = arguments[1 + operation->count];
    const std::string out = operation->writesFile ? arguments.back() : std::string();
    if (operation->writesFile && !hasExtension(out, ".png") && !hasExtension(out, ".tif") && !hasExtension(out, ".tiff"))
        return usageError("OUT must end in .png, .tif or .tiff");

    const NSData data = NSData::dataWithContentsOfFile(in.c_str());
    if (data.isNil())
        return fail("cannot read '" + in + "'");
    Bitmap bitmap = NSBitmapImageRep::initWithData(data);
    if (!bitmap)
        return fail("cannot read '" + in + "' as an image (damaged or of an unknown format)");
    if (!isNotPlanarWithBitsPerSample(*bitmap, 8))
        return fail("'" + in + "' has " + std::to_string(bitmap->bitsPerSample()) + "-bit samples"
                    + (bitmap->isPlanar() ? " in planes" : "") + "; the filters take 8-bit samples side by side");

    if (std::string(operation->name) == "entropy") {
        std::optional<double> edges[4];
        for (std::size_t i = 0; i < 4; ++i)
            if (!(edges[i] = number(operands[i])))
                return usageError("'" + operands[i] + "' is not a number");
        float spread = 0, square = 0, brightness = 0;
        if (!entropy(*bitmap, &spread, &square, &brightness,
                     NSMakeRect(float(*edges[0]), float(*edges[1]), float(*edges[2]), float(*edges[3]))))
            return fail("the rectangle holds no pixel of '" + in + "'");
        std::printf("brightness: %.6f\nentropy: %.6f\nentropySquare: %.6f\n", brightness, spread, square);
        return 0;
    }

    const std::string error = apply(*operation, operands, bitmap);
    if (!error.empty())
        return usageError(error);
    if (!bitmap)
        return fail(std::string(operation->name) + " cannot take the layout of '" + in + "'");
    const NSData result = hasExtension(out, ".png") ? bitmap->representationUsingType(NSPNGFileType)
                                                    : bitmap->TIFFRepresentation();
    if (result.isNil())
        return fail("cannot encode the result for '" + out + "'");
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(result.bytes()), static_cast<std::streamsize>(result.length()));
    if (!file)
        return fail("cannot write '" + out + "'");
    return 0;
}

} // namespace welmo::cli
