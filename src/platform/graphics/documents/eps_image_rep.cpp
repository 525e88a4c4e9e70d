// EPS and PostScript documents: the bounding box from the DSC comments, and a
// PDF conversion made once, when first drawn.

#include "documents_internal.hpp"

#include "welmo/platform/graphics/documents.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace welmo {

double NSFoundationVersionNumber = 463.0;

EPSConversionLimits& epsConversionLimits()
{
    static EPSConversionLimits limits;
    return limits;
}

namespace {

std::uint32_t readLittle32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// The PostScript of a file: all of it, or the section a DOS EPS header
// points to; empty when there is none.
std::span<const std::uint8_t> postScriptOf(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() >= 30 && std::memcmp(bytes.data(), "\xC5\xD0\xD3\xC6", 4) == 0) {
        const std::uint64_t offset = readLittle32(bytes.data() + 4), length = readLittle32(bytes.data() + 8);
        if (offset + length > bytes.size() || length == 0)
            return {};
        bytes = bytes.subspan(std::size_t(offset), std::size_t(length));
    }
    if (bytes.size() < 2 || bytes[0] != '%' || bytes[1] != '!')
        return {};
    return bytes;
}

std::optional<NSRect> parseBox(std::string_view line)
{
    double values[4];
    const char* p = line.data();
    const char* end = line.data() + line.size();
    for (double& value : values) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc() || !std::isfinite(value) || std::fabs(value) > 1e6)
            return std::nullopt;
        p = next;
    }
    if (!(values[2] > values[0]) || !(values[3] > values[1]))
        return std::nullopt;
    return NSMakeRect(float(values[0]), float(values[1]), float(values[2] - values[0]), float(values[3] - values[1]));
}

// The %%BoundingBox of the header comments, or the last one of the file
// (the trailer's) when the header defers it with (atend).
std::optional<NSRect> boundingBoxOf(std::string_view text)
{
    constexpr std::string_view key = "%%BoundingBox:";
    std::vector<std::string_view> lines;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) {
        if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r')
            continue;
        const std::size_t start = at + key.size();
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        lines.push_back(text.substr(start, end - start));
    }
    if (lines.empty())
        return std::nullopt;
    if (lines.front().find("(atend)") != std::string_view::npos)
        return parseBox(lines.back());
    return parseBox(lines.front());
}

bool platformVersionHolds() { return std::floor(NSFoundationVersionNumber) > 462.0; }

} // namespace

std::shared_ptr<NSEPSImageRep> NSEPSImageRep::initWithData(const NSData& data)
{
    if (data.isNil())
        return nullptr;
    const auto postScript = postScriptOf(data.span());
    if (postScript.empty())
        return nullptr;
    const auto box = boundingBoxOf({ reinterpret_cast<const char*>(postScript.data()), postScript.size() });
    if (!box)
        return nullptr;
    auto representation = std::make_shared<NSEPSImageRep>(Token {});
    representation->m_data = data;
    representation->m_postScript = postScript.size() == data.length() ? data : NSData(postScript);
    representation->m_boundingBox = *box;
    representation->m_size = box->size;
    representation->m_hasAlpha = true;
    representation->m_colorSpaceName = NSString(NSCalibratedRGBColorSpace);
    return representation;
}

std::shared_ptr<NSPDFImageRep> NSEPSImageRep::pdfImageRep() const
{
    return platformVersionHolds() ? m_conversion : nullptr;
}

namespace detail {

std::shared_ptr<NSPDFImageRep> DocumentAccess::conversionOf(const NSEPSImageRep& representation)
{
    if (!representation.m_conversionTried) {
        representation.m_conversionTried = true;
        const NSData pdf = convertPostScriptToPDF(representation.m_postScript.span());
        auto conversion = NSPDFImageRep::initWithData(pdf);
        // pdfwrite makes a page whatever the program did: one cut short
        // before it drew (its end in a procedure set, say) ends without an
        // error and leaves an empty page, which is no picture of it.
        if (conversion && !paintsAnything(*conversion))
            conversion = nullptr;
        representation.m_conversion = std::move(conversion);
    }
    return representation.m_conversion;
}

} // namespace detail

} // namespace welmo
