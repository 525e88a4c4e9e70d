#pragma once
// Inside the graphics platform: one reader (and writer) per file format behind
// a small registry. Readers sniff magic bytes; the registry falls back to the
// file's extension only when no reader claims the bytes.

#include "welmo/platform/graphics/image_rep.hpp"

#include "welmo/platform/foundation/bulk_memory.hpp"
#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace welmo::detail {

using Bytes = std::span<const std::uint8_t>;
using BitmapList = std::vector<std::shared_ptr<NSBitmapImageRep>>;

// The private doors of NSBitmapImageRep that readers use.
struct BitmapAccess {
    // A bitmap of a layout (completed first; nil when it does not complete).
    static std::shared_ptr<NSBitmapImageRep> make(BitmapLayout layout, bool allocate)
    {
        if (!layout.complete())
            return nullptr;
        return NSBitmapImageRep::withLayout(layout, allocate);
    }
    static void setPending(NSBitmapImageRep& bitmap, std::shared_ptr<PendingPixels> pending)
    {
        bitmap.m_pending = std::move(pending);
    }
    static BitmapLayout layoutOf(const NSBitmapImageRep& bitmap);
    // What remains to decode; null once decoded.
    static const PendingPixels* pendingOf(const NSBitmapImageRep& bitmap) { return bitmap.m_pending.get(); }
    // Marks the rows from `rows` down as not decoded (a damaged file).
    static void setRowsDecoded(NSBitmapImageRep& bitmap, int rows) { bitmap.m_rowsDecoded = rows; }
    // The ICC profile the samples are in; nil for sRGB.
    static const NSData& profileOf(const NSBitmapImageRep& bitmap) { return bitmap.m_colorSyncProfileData; }
    static void setProfile(NSBitmapImageRep& bitmap, NSData profile) { bitmap.m_colorSyncProfileData = std::move(profile); }
};

enum class ReadMode {
    HeaderOnly, // bitmaps with their layout and size, without pixels
    Pixels,
};

// Reads the pages of a file. page < 0 reads every page; page k reads only
// page k (the result then holds one bitmap, or none).
using Reader = BitmapList (*)(Bytes bytes, ReadMode mode, int page);

// Where a reduced picture comes from: the page itself, or a smaller picture
// of it that the file stores (a JPEG's Multi-Picture Format preview or
// EXIF thumbnail), taken only when it is the same picture as seen.
enum class ReducedSource {
    Picture,
    MultiPicturePreview,
    ExifThumbnail,
};

// A page decoded smaller, for one drawing: 1/denominator of the picture's
// pixels across and down (rounded up), turned as seen like a full read.
// Each pixel covers denominator × denominator pixels of the picture (fewer
// at the right and bottom edges), or, scaled to size, an even share of the
// whole picture (a scaling decoder's: wide / ceil(wide / denominator)).
//   1201 wide, denominator 4, by blocks  => 301 pixels of 4, the last of 1
//   1201 wide, denominator 4, to size    => 301 pixels of 3.99
// A stored preview is scaled to size, of its own size: its proportions are
// the picture's within 1 % and its denominator is 1.
//   6000 × 4000 with a 1616 × 1080 preview => 1616 × 1080 (or 808 × 540),
//                                            pixels of 3.71 × 3.70 (or 7.4)
struct ReducedBitmap {
    std::shared_ptr<NSBitmapImageRep> bitmap;
    int denominator = 1;
    bool scaledToSize = false;
    ReducedSource source = ReducedSource::Picture;
};
// What one drawing asks of a reduced read: the largest reduction it takes
// (at least 2), and the box it covers on the device, in pixels across and
// down of the whole page as seen, which a stored preview must fill (its
// longer side at least the box's) to be drawn instead.
//   6000 × 4000 drawn into 256 × 171 => largest 11, box 256 × 171
struct ReductionWanted {
    int largest = 2;
    int boxWide = 0, boxHigh = 0;
};
// Decodes a page at the largest reduction the format's decoder makes that is
// at most 1/largest, or a stored preview that fills the box; empty when
// there is none (largest < 2) or it fails.
using ReducedReader = ReducedBitmap (*)(Bytes bytes, int page, const ReductionWanted& wanted);

// Whether a page whose header reads gives any row when decoded, known
// without the memory of a whole decode (a row or a small picture at most);
// nothing when only decoding the page whole can tell.
using PictureProbe = std::optional<bool> (*)(Bytes bytes, int page);

struct Codec {
    std::u16string_view name;
    std::span<const std::u16string_view> extensions; // lower case
    std::span<const std::u16string_view> hfsTypes;
    bool (*sniff)(Bytes bytes);
    Reader read;
    ReducedReader readReduced; // null: the format decodes only whole
    PictureProbe holdsPicture; // null: decoding the page tells
};

// Every codec, in the order of imageFileTypes().
std::span<const Codec> codecs();
// The codec that claims the bytes, else the one of the extension (ignoring
// case), else null.
const Codec* codecFor(Bytes bytes, std::u16string_view extension);

// Pixels still to decode for a bitmap read by reference.
struct PendingPixels {
    NSData bytes;
    const Codec* codec = nullptr;
    int page = 0;
};

// The size a reader last refused on this thread, as its header states it:
// readers note it where they refuse a picture for its size (see
// refusalOfImageFile). Cleared by whoever asks.
struct SizeRefusal {
    bool refused = false;
    std::uint64_t pixelsWide = 0, pixelsHigh = 0;
};
SizeRefusal& lastSizeRefusal();
// Notes a size refused; answers false, for the reader's check to return.
//   if (wide * high > kMaxBitmapPixels) return refuseSize(wide, high), BitmapList {};
bool refuseSize(std::uint64_t pixelsWide, std::uint64_t pixelsHigh);

// The pictures of an icon, in the order given (largest first), that fit the
// pixel cap together; those past it are left out. When none is kept, the
// first refused (or the refusal noted while the pictures were read) is
// noted as this thread's refusal.
//   2 × 600 Mpx, 1 × 16 px  => the first and the 16 px picture
template <typename Picture>
std::vector<Picture> keptWithinPixelCap(std::vector<Picture> pictures, SizeRefusal refused)
{
    std::vector<Picture> kept;
    std::uint64_t pixels = 0;
    for (const Picture& picture : pictures) {
        const std::uint64_t area = std::uint64_t(picture.width) * std::uint64_t(picture.height);
        if (pixels + area <= kMaxBitmapPixels) {
            kept.push_back(picture);
            pixels += area;
        } else if (!refused.refused) {
            refused = { true, std::uint64_t(picture.width), std::uint64_t(picture.height) };
        }
    }
    if (kept.empty() && refused.refused)
        refuseSize(refused.pixelsWide, refused.pixelsHigh);
    return kept;
}

// Readers.
BitmapList readTIFF(Bytes bytes, ReadMode mode, int page);
BitmapList readPNG(Bytes bytes, ReadMode mode, int page);
BitmapList readJPEG(Bytes bytes, ReadMode mode, int page);
BitmapList readGIF(Bytes bytes, ReadMode mode, int page);
BitmapList readBMP(Bytes bytes, ReadMode mode, int page);
BitmapList readWebP(Bytes bytes, ReadMode mode, int page);
BitmapList readJPEG2000(Bytes bytes, ReadMode mode, int page);
BitmapList readHEIF(Bytes bytes, ReadMode mode, int page); // HEIF and AVIF
BitmapList readJPEGXL(Bytes bytes, ReadMode mode, int page);
BitmapList readPSD(Bytes bytes, ReadMode mode, int page); // PSD and PSB
BitmapList readTGA(Bytes bytes, ReadMode mode, int page);
BitmapList readSGI(Bytes bytes, ReadMode mode, int page);
BitmapList readMacPaint(Bytes bytes, ReadMode mode, int page);
// Icons, netpbm, QOI and X bitmaps. An icon's pages are its sizes, largest first.
BitmapList readICO(Bytes bytes, ReadMode mode, int page); // ICO and CUR
BitmapList readICNS(Bytes bytes, ReadMode mode, int page);
BitmapList readPNM(Bytes bytes, ReadMode mode, int page); // PBM, PGM, PPM, PAM
BitmapList readQOI(Bytes bytes, ReadMode mode, int page);
BitmapList readXBM(Bytes bytes, ReadMode mode, int page);
BitmapList readXPM(Bytes bytes, ReadMode mode, int page);
BitmapList readHDR(Bytes bytes, ReadMode mode, int page); // Radiance RGBE and XYZE
BitmapList readRAW(Bytes bytes, ReadMode mode, int page); // camera RAW, through LibRaw
BitmapList readEXR(Bytes bytes, ReadMode mode, int page); // OpenEXR
ReducedBitmap readReducedJPEG(Bytes bytes, int page, const ReductionWanted& wanted);
// Any whole reduction up to largest, averaged by blocks as the rows decode.
ReducedBitmap readReducedTIFF(Bytes bytes, int page, const ReductionWanted& wanted);
ReducedBitmap readReducedPNG(Bytes bytes, int page, const ReductionWanted& wanted);
// How a PNG's image data is inflated: Whole, by libdeflate before libpng
// reads the rows, where it is intact and not interlaced (the readers above);
// or Streamed, by zlib as libpng reads them, the reference Whole is held to.
enum class PNGInflation { Whole, Streamed };
BitmapList readPNGWith(Bytes bytes, ReadMode mode, int page, PNGInflation inflation);
ReducedBitmap readReducedPNGWith(Bytes bytes, int page, const ReductionWanted& wanted, PNGInflation inflation);
ReducedBitmap readReducedGIF(Bytes bytes, int page, const ReductionWanted& wanted); // the first frame, not interlaced
// Any whole reduction up to largest, by libwebp's scaling while it decodes.
ReducedBitmap readReducedWebP(Bytes bytes, int page, const ReductionWanted& wanted);
// The embedded preview that fills 1/largest, scaled to size; else a half-size development.
ReducedBitmap readReducedRAW(Bytes bytes, int page, const ReductionWanted& wanted);
// Any whole reduction up to largest, averaged by blocks as the chunks decode.
ReducedBitmap readReducedEXR(Bytes bytes, int page, const ReductionWanted& wanted);
// Probes. A JPEG whose header reads gives every row.
std::optional<bool> jpegHoldsPicture(Bytes bytes, int page);
std::optional<bool> tiffHoldsPicture(Bytes bytes, int page); // nothing for pages that decode only whole
std::optional<bool> pngHoldsPicture(Bytes bytes, int page);
std::optional<bool> webpHoldsPicture(Bytes bytes, int page);
std::optional<bool> gifHoldsPicture(Bytes bytes, int page);
// A RAW file whose header LibRaw reads and whose strips lie within it; damage
// inside compressed raw data shows only when it develops.
std::optional<bool> rawHoldsPicture(Bytes bytes, int page);
// An OpenEXR file whose first band of chunks decodes; nothing (its whole
// decode tells) for a band larger than a reduction may hold.
std::optional<bool> exrHoldsPicture(Bytes bytes, int page);
// The ICC profile of a JPEG file, joined from its APP2 segments; nil when
// there is none or its parts are missing, repeated or together larger than
// the colour component keeps (colour.hpp).
NSData iccProfileOfJPEG(Bytes bytes);

bool sniffTIFF(Bytes bytes);
bool sniffPNG(Bytes bytes);
bool sniffJPEG(Bytes bytes);
bool sniffGIF(Bytes bytes);
bool sniffBMP(Bytes bytes);
bool sniffWebP(Bytes bytes);
bool sniffJPEG2000(Bytes bytes);
bool sniffHEIF(Bytes bytes);
bool sniffAVIF(Bytes bytes);
bool sniffJPEGXL(Bytes bytes);
bool sniffPSD(Bytes bytes);
bool sniffTGA(Bytes bytes); // a header that makes a picture and a pixel, or a TGA 2.0 footer
bool sniffSGI(Bytes bytes);
bool sniffRAW(Bytes bytes); // the makers' signatures; a TIFF whose IFD0 is a DNG's or a camera's raw
bool sniffEXR(Bytes bytes);
bool sniffMacPaint(Bytes bytes); // a MacBinary header of type PNTG, or rows that fill the picture
bool sniffICO(Bytes bytes);
bool sniffICNS(Bytes bytes);
bool sniffPNM(Bytes bytes);
bool sniffQOI(Bytes bytes);
bool sniffXBM(Bytes bytes);
bool sniffXPM(Bytes bytes);
bool sniffHDR(Bytes bytes);

// Writers; nil on failure.
NSData writeTIFF(std::span<const NSBitmapImageRep* const> pages, NSTIFFCompression compression, float factor);
// level: zlib's, 0 to 9, or -1 for libpng's default.
NSData writePNG(const NSBitmapImageRep& bitmap, int level = -1);
// How a PNG's image data is deflated: Whole, the rows filtered as libpng
// would choose (the filter of least absolute sum) and deflated at once by
// libdeflate at the same level (writePNG); or Streamed, row by row by
// libpng and zlib, the reference Whole is held to. Both give the same
// pixels; Whole is about three times faster and its files a little smaller.
// Pictures of over 32 MiB of samples are streamed either way.
enum class PNGDeflation { Whole, Streamed };
NSData writePNGWith(const NSBitmapImageRep& bitmap, int level, PNGDeflation deflation);
NSData writeJPEG(const NSBitmapImageRep& bitmap, float quality);
NSData writeGIF(const NSBitmapImageRep& bitmap);
NSData writeBMP(const NSBitmapImageRep& bitmap);
NSData writeJPEG2000(const NSBitmapImageRep& bitmap, float factor);

// A growable byte sink with random access, for writers that seek (TIFF).
class ByteSink {
public:
    void write(const void* bytes, std::size_t length);
    // Reads from the current position; answers the count read.
    std::size_t read(void* bytes, std::size_t length);
    void seek(std::size_t offset) { m_position = offset; }
    std::size_t position() const { return m_position; }
    std::size_t size() const { return m_size; }
    void reserve(std::size_t capacity);
    NSData take();
    bool failed() const { return m_failed; }

private:
    // Bulk memory: large outputs fault in 2 MiB at a time, and capacity
    // reserved but never written costs nothing.
    BulkBuffer m_bytes;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
    std::size_t m_position = 0;
    bool m_failed = false;
};

} // namespace welmo::detail
