#include "filter_command.hpp"

#include "files.hpp"
#include "output.hpp"

#include "welmo/bitmap/convolution.hpp"
#include "welmo/bitmap/entropy.hpp"
#include "welmo/bitmap/layout.hpp"
#include "welmo/bitmap/negative.hpp"
#include "welmo/bitmap/point_filters.hpp"
#include "welmo/bitmap/statistical_filters.hpp"
#include "welmo/bitmap/transformation_tables.hpp"
#include "welmo/bitmap/transparency_and_tint.hpp"
#include "welmo/image/filters.hpp"
#include "welmo/image/inspection.hpp"
#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::cli {

namespace {

using Bitmap = std::shared_ptr<NSBitmapImageRep>;
using Arguments = std::vector<std::string>;

// Where an operation works: on the first page alone (a bitmap operation
// without an image form), on every page (the image forms of the filters),
// making a new image (the transforms), or measuring without writing.
enum class Scope { FirstPage, EveryPage, NewImage, Measure };

struct Operation {
    const char* name;
    const char* arguments;
    const char* summary;
    std::size_t count; // arguments before IN (OUT follows unless the scope is Measure)
    Scope scope;
};

const Operation kOperations[] = {
    { "clear", "VALUE", "set every colour byte to VALUE mod 256", 1, Scope::FirstPage },
    { "bitmapImageRepWithAlpha", "", "add an alpha channel, fully opaque", 0, Scope::FirstPage },
    { "negativeImageRep", "", "the negative: each colour sample v becomes 255 - v", 0, Scope::FirstPage },
    { "scaleWithDivisor", "DIVISOR OFFSET", "each colour sample s becomes s / DIVISOR + OFFSET", 2, Scope::EveryPage },
    { "applyMatrixFilter", "M DIVISOR OFFSET", "3 x 3 weights M, nine integers \"a,b,c,d,e,f,g,h,i\" row by row", 3,
      Scope::EveryPage },
    { "applyMatrixesFilter", "SIZE WEIGHTS DIVISOR OFFSET",
      "SIZE x SIZE matrices (odd SIZE), WEIGHTS comma-separated, one matrix after another", 4, Scope::EveryPage },
    { "edgeDetect", "add|replace", "Prewitt edge strength added to the picture, or instead of it", 1, Scope::EveryPage },
    { "applyStatisticalFilter", "mono|channels", "histogram equalisation, of all colour bytes or per channel", 1,
      Scope::EveryPage },
    { "applyNormalizeFilter", "mono|channels", "stretch the range of sample values (or pixel means) to 0..255", 1,
      Scope::EveryPage },
    { "medianFilter", "SIZE", "median of each SIZE x SIZE window (odd SIZE, at least 3)", 1, Scope::EveryPage },
    { "applySampleFilter", "invert", "each colour sample s becomes 255 - s", 1, Scope::EveryPage },
    { "applyInterlaceFilter", "SHIFT", "every second row (from the last) shifted right by SHIFT bits", 1,
      Scope::EveryPage },
    { "grayScale", "none|THRESHOLD", "grey, or black and white by THRESHOLD (0..255)", 1, Scope::EveryPage },
    { "makeTransparentRed", "RED GREEN BLUE THRESHOLD",
      "pixels near the key colour (fractions 0..1) lose opacity; adds alpha first", 4, Scope::EveryPage },
    { "makeTransparentGray", "GRAY THRESHOLD", "the same with a grey key", 2, Scope::EveryPage },
    { "tintRed", "RED GREEN BLUE", "add fractions of 255 to the colour channels (negative takes away)", 3,
      Scope::EveryPage },
    { "tintGray", "GRAY", "the same amount on every channel", 1, Scope::EveryPage },
    { "tintedImageWithColor", "RED GREEN BLUE ALPHA",
      "lay the colour (fractions 0..1) over the picture where it is opaque", 4, Scope::NewImage },
    { "croppedImage", "rect|oval X Y WIDTH HEIGHT smooth|jagged",
      "keep what lies in the rectangle, or the ellipse in it (points from the lower left); clear elsewhere", 6,
      Scope::NewImage },
    { "differenceFromImage", "OTHER", "|IN - OTHER| in each colour channel (opaque pictures)", 1, Scope::NewImage },
    { "negativeImage", "", "a new picture: the negative of the first page", 0, Scope::NewImage },
    { "entropy", "X Y WIDTH HEIGHT", "print brightness, entropy and entropySquare of a rectangle (no OUT)", 4,
      Scope::Measure },
};

std::string usage()
{
    std::string text = "usage: welmo filter OPERATION [ARGUMENTS] IN OUT\n\n"
                       "Runs one filter or transform on the image IN and writes the result to OUT as\n"
                       "TIFF (.tif, .tiff: every page) or PNG (.png: the first page). The filters work\n"
                       "on every page of IN, the last first, and take pages of 8-bit samples side by\n"
                       "side; colour samples change, alpha keeps its value unless the operation says\n"
                       "otherwise. A page that gains alpha moves to the end, so such a TIFF's pages\n"
                       "come out in reverse order. The first three operations work on the first page\n"
                       "only; the transforms draw a new one-page picture of IN's size.\n\nOperations:\n";
    for (const Operation& operation : kOperations) {
        std::string head = std::string("  ") + operation.name + (operation.arguments[0] ? " " : "") + operation.arguments;
        if (head.size() < 40)
            head.resize(40, ' ');
        else
            head += "\n" + std::string(40, ' ');
        text += head + operation.summary + "\n";
    }
    text += "\nExamples: welmo filter medianFilter 5 photo.png smooth.png\n"
            "          welmo filter croppedImage oval 0 0 200 100 smooth photo.png round.png\n";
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

// Checks that every argument is a number: the text of a usage error when
// one is not.
std::string checkNumbers(const Arguments& a, const std::string& name)
{
    for (const std::string& argument : a)
        if (!number(argument))
            return "'" + argument + "' is not a valid argument of " + name;
    return {};
}

// Runs a first-page operation on bitmap, replacing it; an empty answer, or
// the text of a usage error.
std::string applyToFirstPage(const Operation& operation, const Arguments& a, Bitmap& bitmap)
{
    const std::string name = operation.name;
    if (name == "clear") {
        const auto value = integer(a[0]);
        if (!value || *value < 0)
            return "'" + displayName(a[0]) + "' is not a valid argument of clear";
        clear(*bitmap, std::uint32_t(*value));
    } else if (name == "bitmapImageRepWithAlpha") {
        bitmap = bitmapImageRepWithAlpha(*bitmap);
    } else if (name == "negativeImageRep") {
        bitmap = negativeImageRep(*bitmap);
    }
    return {};
}

// Runs a filter on every bitmap of the image; an empty answer, or the text
// of a usage error.
std::string applyToEveryPage(const Operation& operation, const Arguments& a, NSImage& image)
{
    const std::string name = operation.name;
    const auto f = [&](std::size_t i) { return number(a[i]); };
    const auto n = [&](std::size_t i) { return integer(a[i]); };
    const auto bad = [&](std::size_t i) { return "'" + a[i] + "' is not a valid argument of " + name; };
    if (name == "scaleWithDivisor") {
        for (std::size_t i : { 0u, 1u })
            if (!f(i))
                return bad(i);
        if (*f(0) == 0)
            return "the divisor must not be 0";
        scaleWithDivisor(image, float(*f(0)), float(*f(1)));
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
        applyMatrixFilter(image, matrix, std::int32_t(*n(1)), std::int32_t(*n(2)));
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
        applyMatrixesFilter(image, weights->data(), std::uint32_t(weights->size() / std::size_t(*size * *size)),
                            std::uint32_t(*size), std::int32_t(*n(2)), std::int32_t(*n(3)));
    } else if (name == "edgeDetect") {
        if (a[0] != "add" && a[0] != "replace")
            return bad(0);
        edgeDetect(image, a[0] == "add");
    } else if (name == "applyStatisticalFilter" || name == "applyNormalizeFilter") {
        if (a[0] != "mono" && a[0] != "channels")
            return bad(0);
        if (name == "applyStatisticalFilter")
            applyStatisticalFilter(image, equalize, a[0] == "mono");
        else
            applyNormalizeFilter(image, nullptr, a[0] == "mono");
    } else if (name == "medianFilter") {
        if (!n(0) || *n(0) < 3 || *n(0) % 2 == 0)
            return "SIZE must be odd and at least 3";
        medianFilter(image, std::uint32_t(*n(0)));
    } else if (name == "applySampleFilter") {
        if (a[0] != "invert")
            return bad(0);
        applySampleFilter(image, invertSample);
    } else if (name == "applyInterlaceFilter") {
        if (!n(0) || *n(0) < 0)
            return bad(0);
        applyInterlaceFilter(image, std::uint32_t(*n(0)));
    } else if (name == "grayScale") {
        if (a[0] == "none") {
            grayScale(image, false, 0);
        } else {
            if (!n(0) || *n(0) < 0 || *n(0) > 255)
                return bad(0);
            grayScale(image, true, std::uint32_t(*n(0)));
        }
    } else if (name == "makeTransparentRed" || name == "makeTransparentGray" || name == "tintRed"
               || name == "tintGray") {
        if (const std::string error = checkNumbers(a, name); !error.empty())
            return error;
        if (name == "makeTransparentRed")
            makeTransparentRed(image, float(*f(0)), float(*f(1)), float(*f(2)), float(*f(3)));
        else if (name == "makeTransparentGray")
            makeTransparentGray(image, float(*f(0)), float(*f(1)));
        else if (name == "tintRed")
            tintRed(image, float(*f(0)), float(*f(1)), float(*f(2)));
        else
            tintGray(image, float(*f(0)));
    }
    return {};
}

// Makes the new image of a transform (nil when it cannot be made); an empty
// answer, or the text of a usage error or of a failure (failed set).
std::string applyToNewImage(const Operation& operation, const Arguments& a, const NSImage& image, NSImage& result,
                            bool* failed)
{
    const std::string name = operation.name;
    const auto f = [&](std::size_t i) { return number(a[i]); };
    if (name == "tintedImageWithColor") {
        if (const std::string error = checkNumbers(a, name); !error.empty())
            return error;
        result = tintedImageWithColor(image, NSColor::colorWithDeviceRed(float(*f(0)), float(*f(1)), float(*f(2)),
                                                                         float(*f(3))));
    } else if (name == "croppedImage") {
        if (a[0] != "rect" && a[0] != "oval")
            return "'" + displayName(a[0]) + "' is not a shape: rect or oval";
        if (const std::string error = checkNumbers(Arguments(a.begin() + 1, a.begin() + 5), name); !error.empty())
            return error;
        if (a[5] != "smooth" && a[5] != "jagged")
            return "'" + a[5] + "' is not an edge: smooth or jagged";
        const NSRect rect = NSMakeRect(float(*f(1)), float(*f(2)), float(*f(3)), float(*f(4)));
        const NSBezierPath path = a[0] == "rect" ? NSBezierPath::bezierPathWithRect(rect)
                                                 : NSBezierPath::bezierPathWithOvalInRect(rect);
        result = croppedImage(image, path, a[5] == "smooth");
    } else if (name == "differenceFromImage") {
        const NSImage other = NSImage::initWithContentsOfFile(stringWithFileSystemRepresentation(a[0]));
        if (!other) {
            *failed = true;
            return "cannot read '" + displayName(a[0]) + "' as an image";
        }
        result = differenceFromImage(image, other);
    } else if (name == "negativeImage") {
        result = negativeImage(image);
    }
    return {};
}

// The file data of an image: every page as TIFF, or its first page as PNG
// (a drawing is read back from its TIFF page first).
NSData encode(const NSImage& image, bool png)
{
    if (!png)
        return image.TIFFRepresentation();
    const auto list = image.representations();
    if (!list.empty() && list.front()->isKindOfClass<NSBitmapImageRep>())
        return static_cast<const NSBitmapImageRep&>(*list.front()).representationUsingType(NSPNGFileType);
    const auto page = NSBitmapImageRep::initWithData(image.TIFFRepresentation());
    return page ? page->representationUsingType(NSPNGFileType) : NSData();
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

std::string layoutProblem(const std::string& in, const NSBitmapImageRep& bitmap)
{
    return "'" + displayName(in) + "' has " + std::to_string(bitmap.bitsPerSample()) + "-bit samples"
        + (bitmap.isPlanar() ? " in planes" : "") + "; the filters take 8-bit samples side by side";
}

} // namespace

int runFilterCommand(int argc, char** argv)
{
    Arguments arguments(argv + 1, argv + argc);
    // The arguments are all operands: "--" is taken, and ends the search for
    // a request for help.
    const auto optionsEnd = std::find(arguments.begin(), arguments.end(), "--");
    if (std::any_of(arguments.begin(), optionsEnd, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (optionsEnd != arguments.end())
        arguments.erase(optionsEnd);
    if (arguments.empty())
        return usageError("filter needs an OPERATION");
    const Operation* operation = nullptr;
    for (const Operation& candidate : kOperations)
        if (arguments[0] == candidate.name)
            operation = &candidate;
    if (!operation)
        return usageError("unknown operation '" + arguments[0] + "'");
    const bool writes = operation->scope != Scope::Measure;
    if (arguments.size() != 1 + operation->count + (writes ? 2 : 1))
        return usageError(std::string(operation->name) + " takes "
                          + (operation->arguments[0] ? operation->arguments : "no arguments") + (writes ? " IN OUT" : " IN"));
    const Arguments operands(arguments.begin() + 1, arguments.begin() + 1 + std::ptrdiff_t(operation->count));
    const std::string in = arguments[1 + operation->count];
    const std::string out = writes ? arguments.back() : std::string();
    const bool png = hasExtension(out, ".png");
    if (writes && !png && !hasExtension(out, ".tif") && !hasExtension(out, ".tiff"))
        return usageError("OUT must end in .png, .tif or .tiff");

    const NSData data = NSData::dataWithContentsOfFile(in.c_str());
    if (data.isNil())
        return fail("cannot read '" + displayName(in) + "'");
    NSImage image = NSImage::initWithData(data);
    if (!image)
        return fail("cannot read '" + displayName(in) + "' as an image (damaged or of an unknown format)");
    const auto representations = image.representations();
    const Bitmap first = !representations.empty() && representations.front()->isKindOfClass<NSBitmapImageRep>()
        ? std::static_pointer_cast<NSBitmapImageRep>(representations.front())
        : nullptr;
    const std::string noBitmap = "'" + displayName(in) + "' is a document, not a bitmap; only the transforms take it";

    NSImage result;
    switch (operation->scope) {
    case Scope::Measure: {
        if (!first)
            return fail(noBitmap);
        if (!isNotPlanarWithBitsPerSample(*first, 8))
            return fail(layoutProblem(in, *first));
        std::optional<double> edges[4];
        for (std::size_t i = 0; i < 4; ++i)
            if (!(edges[i] = number(operands[i])))
                return usageError("'" + operands[i] + "' is not a number");
        float spread = 0, square = 0, brightness = 0;
        if (!entropy(*first, &spread, &square, &brightness,
                     NSMakeRect(float(*edges[0]), float(*edges[1]), float(*edges[2]), float(*edges[3]))))
            return fail("the rectangle holds no pixel of '" + displayName(in) + "'");
        std::printf("brightness: %.6f\nentropy: %.6f\nentropySquare: %.6f\n", brightness, spread, square);
        return 0;
    }
    case Scope::FirstPage: {
        if (!first)
            return fail(noBitmap);
        if (!isNotPlanarWithBitsPerSample(*first, 8))
            return fail(layoutProblem(in, *first));
        Bitmap bitmap = first;
        if (const std::string error = applyToFirstPage(*operation, operands, bitmap); !error.empty())
            return usageError(error);
        if (!bitmap)
            return fail(std::string(operation->name) + " cannot take the layout of '" + displayName(in) + "'");
        result = NSImage::initWithSize(bitmap->size());
        result.addRepresentation(bitmap);
        break;
    }
    case Scope::EveryPage:
        if (!canFilter(image))
            return fail(first ? layoutProblem(in, *first) : noBitmap);
        if (const std::string error = applyToEveryPage(*operation, operands, image); !error.empty())
            return usageError(error);
        result = image;
        break;
    case Scope::NewImage: {
        bool failed = false;
        if (const std::string error = applyToNewImage(*operation, operands, image, result, &failed); !error.empty())
            return failed ? fail(error) : usageError(error);
        if (!result)
            return fail(std::string(operation->name) + " cannot take the layout of '" + displayName(in) + "'");
        break;
    }
    }

    const NSData encoded = encode(result, png);
    if (encoded.isNil())
        return fail("cannot encode the result for '" + displayName(out) + "'");
    std::string failure;
    if (!writeWhole(out, encoded.chars(), false, &failure))
        return fail(failure);
    return 0;
}

} // namespace welmo::cli
