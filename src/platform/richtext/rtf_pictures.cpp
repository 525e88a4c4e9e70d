/*
 * Converts pictures between the bytes an RTF \pict group carries and complete picture files, in
 * both directions. PNG, JPEG and EMF bytes are the same in both forms; bitmaps, WMF and PICT
 * differ by a header, which pictureFileOfRTFData builds and rtfDataOfPictureFile strips. A WMF
 * header has to state a size, so placeableHeader derives one from the metafile's own window
 * records or from the sizes RTF gives. The functions share no state, and on the way to a file,
 * bytes that do not match their kind yield nullopt.
 */
#include "welmo/platform/richtext/rtf_pictures.hpp"

#include "welmo/platform/richtext/attachment_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace welmo {

namespace {

constexpr std::size_t kBitmapFileHeaderLength = 14;
constexpr std::size_t kPICTFileHeaderLength = 512;
constexpr std::size_t kPlaceableHeaderLength = 22;
constexpr std::size_t kMetafileHeaderLength = 18;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr double kHundredthsOfMillimetrePerInch = 2540;
constexpr double kTwipsPerInch = 1440;

std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::uint16_t littleEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }

void appendLittleEndian16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    appendLittleEndian16(out, value & 0xFFFF);
    appendLittleEndian16(out, value >> 16);
}

// Clamps before the cast, because converting a double outside the int32 range is undefined
// behaviour.
std::int32_t roundedToInt32(double value)
{
    return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483647.0, 2147483647.0));
}

struct MetafileWindow {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The window origin and extent a metafile's records set first, or nullopt
// when it sets no extent. Records: a 32-bit length in 16-bit words, a 16-bit
// function, parameters (SetWindowOrg 0x020B and SetWindowExt 0x020C: y, x).
std::optional<MetafileWindow> metafileWindow(std::span<const std::uint8_t> metafile)
{
    MetafileWindow window;
    bool originFound = false, extentFound = false;
    // The walk starts right after the 18-byte metafile header, so the data must not have a
    // placeable header in front of it.
    std::size_t offset = kMetafileHeaderLength;
    while (offset + 6 <= metafile.size() && !(originFound && extentFound)) {
        // Doubled in 64 bits, so a huge word count cannot wrap round to a small length. A
        // SetWindowExt record states 5 words, which gives 10 bytes: 6 of record header and 4 of
        // parameters.
        const std::uint64_t length = std::uint64_t(littleEndian32(&metafile[offset])) * 2;
        const std::uint16_t function = littleEndian16(&metafile[offset + 4]);
        // A length below 6 could not cover the record's own header, and a zero one would loop
        // forever. Function 0 is the end record, and a length past the data means a cut-off file.
        // The subtraction cannot wrap, since the loop condition keeps offset below the size.
        if (length < 6 || function == 0 || length > metafile.size() - offset)
            break;
        if ((function == 0x020B || function == 0x020C) && length >= 10) {
            // Coordinates are signed: an extent of 0xFE0C is -500, a window whose axis runs the
            // other way.
            const auto y = static_cast<std::int16_t>(littleEndian16(&metafile[offset + 6]));
            const auto x = static_cast<std::int16_t>(littleEndian16(&metafile[offset + 8]));
            if (function == 0x020B && !originFound) {
                window.x = x;
                window.y = y;
                originFound = true;
            } else if (function == 0x020C && !extentFound) {
                window.width = x;
                window.height = y;
                extentFound = true;
            }
        }
        offset += static_cast<std::size_t>(length);
    }
    // A zero extent would give empty bounds, so it counts as no window and the caller falls back
    // on the RTF sizes.
    if (!extentFound || window.width == 0 || window.height == 0)
        return std::nullopt;
    return window;
}

// The Aldus placeable header that viewers want before a metafile: its key,
// a zero handle, the bounds (left, top, right, bottom), the units per inch,
// a zero reserved word and the XOR of the ten 16-bit words before it. Empty
// when nothing tells the size.
std::vector<std::uint8_t> placeableHeader(std::span<const std::uint8_t> metafile, const RTFPictureSize& size)
{
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    double inch = 0;
    if (const auto window = metafileWindow(metafile)) {
        left = std::min(window->x, window->x + window->width);
        right = std::max(window->x, window->x + window->width);
        top = std::min(window->y, window->y + window->height);
        bottom = std::max(window->y, window->y + window->height);
        // Units per inch are the window width divided by the picture width in inches. A window
        // 2000 units wide with a goal of 2880 twips, 2 inches, gives 2000 * 1440 / 2880 = 1000.
        if (size.goalWidth > 0)
            inch = double(right - left) * kTwipsPerInch / size.goalWidth;
        else if (size.width > 0)
            inch = double(right - left) * kHundredthsOfMillimetrePerInch / size.width;
        else
            inch = kTwipsPerInch; // the window in twips, as Word's metafiles mostly are
    } else if (size.goalWidth > 0 && size.goalHeight > 0) {
        right = size.goalWidth;
        bottom = size.goalHeight;
        inch = kTwipsPerInch;
    } else if (size.width > 0 && size.height > 0) {
        right = size.width;
        bottom = size.height;
        inch = kHundredthsOfMillimetrePerInch;
    } else {
        return {};
    }
    // The bounds are 16-bit: larger sizes are stated in coarser units.
    while (std::max({ std::abs(left), std::abs(top), std::abs(right), std::abs(bottom) }) > 32767) {
        // Bounds and units per inch are halved together, which keeps the stated size: 100000 twips
        // at 1440 per inch end as 25000 at 360.
        left /= 2;
        top /= 2;
        right /= 2;
        bottom /= 2;
        inch /= 2;
    }
    const auto units = static_cast<std::uint32_t>(std::clamp(std::round(inch), 1.0, 65535.0));
    std::vector<std::uint8_t> header;
    header.reserve(kPlaceableHeaderLength);
    appendLittleEndian32(header, kPlaceableKey);
    appendLittleEndian16(header, 0);
    for (std::int64_t side : { left, top, right, bottom })
        appendLittleEndian16(header, static_cast<std::uint16_t>(static_cast<std::int16_t>(side)));
    appendLittleEndian16(header, units);
    appendLittleEndian32(header, 0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < header.size(); i += 2)
        checksum ^= littleEndian16(&header[i]);
    appendLittleEndian16(header, checksum);
    return header;
}

} // namespace

// Builds the file by kind, then sniffs the result, so what comes back is recognised as the format
// its kind claims. The size matters just for WMF, the one kind whose added header states it.
std::optional<std::vector<std::uint8_t>> pictureFileOfRTFData(RTFPictureKind kind, std::span<const std::uint8_t> data,
                                                              const RTFPictureSize& size)
{
    std::vector<std::uint8_t> file;
    AttachmentFormat expected = AttachmentFormat::Unknown;
    switch (kind) {
    case RTFPictureKind::PNG:
    case RTFPictureKind::JPEG:
    case RTFPictureKind::EMF:
        expected = kind == RTFPictureKind::PNG ? AttachmentFormat::PNG
            : kind == RTFPictureKind::JPEG     ? AttachmentFormat::JPEG
                                               : AttachmentFormat::EMF;
        file.assign(data.begin(), data.end());
        break;
    case RTFPictureKind::WMF:
        expected = AttachmentFormat::WMF;
        // Checked on the bare data, because the check at the end sees it with the added header in
        // front.
        if (sniffAttachmentFormat(data) != expected)
            return std::nullopt;
        // Data that already starts with a placeable header keeps it. When no size is known,
        // placeableHeader is empty and the metafile goes out bare.
        if (data.size() >= 4 && littleEndian32(data.data()) != kPlaceableKey)
            file = placeableHeader(data, size);
        file.insert(file.end(), data.begin(), data.end());
        break;
    case RTFPictureKind::DIB: {
        expected = AttachmentFormat::BMP;
        const auto infoLength = bitmapInfoLength(data);
        // The file header states the total length in 32 bits, so data that would overflow it with
        // the 14 bytes added is refused.
        if (!infoLength || data.size() > 0xFFFFFFFF - kBitmapFileHeaderLength)
            return std::nullopt;
        file.reserve(kBitmapFileHeaderLength + data.size());
        file.push_back('B');
        file.push_back('M');
        appendLittleEndian32(file, static_cast<std::uint32_t>(kBitmapFileHeaderLength + data.size()));
        appendLittleEndian32(file, 0);
        // The offset of the pixels, right after the info header and colour table: an infoLength of
        // 40 gives 14 + 40 = 54.
        appendLittleEndian32(file, static_cast<std::uint32_t>(kBitmapFileHeaderLength + *infoLength));
        file.insert(file.end(), data.begin(), data.end());
        break;
    }
    case RTFPictureKind::PICT:
        expected = AttachmentFormat::PICT;
        file.reserve(kPICTFileHeaderLength + data.size());
        file.assign(kPICTFileHeaderLength, 0);
        file.insert(file.end(), data.begin(), data.end());
        break;
    }
    if (sniffAttachmentFormat(file) != expected)
        return std::nullopt;
    return file;
}

// The reverse of pictureFileOfRTFData: strips file headers and fills in the size. Width and height
// are pixels for images but 0.01 mm for EMF and placeable WMF, so whoever uses them has to look at
// the kind.
std::optional<RTFPictureData> rtfDataOfPictureFile(std::span<const std::uint8_t> file)
{
    RTFPictureData picture;
    const AttachmentFormat format = sniffAttachmentFormat(file);
    if (const auto pixels = pixelSizeOfImage(file)) {
        picture.width = static_cast<std::int32_t>(std::min<std::uint32_t>(pixels->width, 2147483647));
        picture.height = static_cast<std::int32_t>(std::min<std::uint32_t>(pixels->height, 2147483647));
    }
    switch (format) {
    case AttachmentFormat::PNG:
    case AttachmentFormat::JPEG:
        picture.kind = format == AttachmentFormat::PNG ? RTFPictureKind::PNG : RTFPictureKind::JPEG;
        picture.data.assign(file.begin(), file.end());
        return picture;
    case AttachmentFormat::EMF: {
        // The frame, in 0.01 mm: left, top, right, bottom at offset 24.
        const auto side = [&](std::size_t index) {
            return static_cast<std::int32_t>(littleEndian32(&file[24 + 4 * index]));
        };
        picture.kind = RTFPictureKind::EMF;
        // Subtracted as doubles, since two int32 sides can lie further apart than an int32 holds.
        picture.width = roundedToInt32(std::abs(double(side(2)) - side(0)));
        picture.height = roundedToInt32(std::abs(double(side(3)) - side(1)));
        picture.data.assign(file.begin(), file.end());
        return picture;
    }
    case AttachmentFormat::WMF: {
        picture.kind = RTFPictureKind::WMF;
        std::span<const std::uint8_t> metafile = file;
        if (littleEndian32(file.data()) == kPlaceableKey) {
            if (file.size() < kPlaceableHeaderLength)
                return std::nullopt;
            const auto side = [&](std::size_t index) {
                return static_cast<std::int16_t>(littleEndian16(&file[6 + 2 * index]));
            };
            const double inch = littleEndian16(&file[14]);
            // Zero units per inch would divide by zero, so the size then stays as it was.
            // Otherwise bounds 0 to 1000 at 500 per inch are 2 inches: 1000 * 2540 / 500 = 5080.
            if (inch > 0) {
                picture.width = roundedToInt32(std::abs(side(2) - side(0)) * kHundredthsOfMillimetrePerInch / inch);
                picture.height = roundedToInt32(std::abs(side(3) - side(1)) * kHundredthsOfMillimetrePerInch / inch);
            }
            metafile = file.subspan(kPlaceableHeaderLength);
        }
        picture.data.assign(metafile.begin(), metafile.end());
        return picture;
    }
    case AttachmentFormat::BMP: {
        picture.kind = RTFPictureKind::DIB;
        const std::span<const std::uint8_t> dib = file.subspan(kBitmapFileHeaderLength);
        const std::size_t infoLength = *bitmapInfoLength(dib);
        const std::uint32_t bitsOffset = littleEndian32(&file[10]);
        // The bits follow the colour table in \dibitmap data.
        const std::size_t bitsStart = bitsOffset >= kBitmapFileHeaderLength + infoLength && bitsOffset <= file.size()
            ? bitsOffset
            : kBitmapFileHeaderLength + infoLength;
        picture.data.assign(dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(infoLength));
        picture.data.insert(picture.data.end(), file.begin() + static_cast<std::ptrdiff_t>(bitsStart), file.end());
        return picture;
    }
    case AttachmentFormat::PICT:
        picture.kind = RTFPictureKind::PICT;
        picture.data.assign(file.begin() + kPICTFileHeaderLength, file.end());
        return picture;
    default:
        return std::nullopt;
    }
}

} // namespace welmo
