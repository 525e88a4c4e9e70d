#pragma once
// Image representations: the NSImageRep base and its kinds, told apart by
// class (isKindOfClass<NSBitmapImageRep>()). Representations are shared
// objects: every maker answers a std::shared_ptr, and nullptr is nil.
//
// A bitmap's pixel buffer holds rows top row first; row y starts at
// bitmapData() + y * bytesPerRow(). Samples are colour first, then alpha, and
// colour is premultiplied by alpha. 16-bit samples are native-endian
// std::uint16_t. Samples of 1, 2 and 4 bits are packed from the most
// significant bit of each byte; every row starts on a byte.

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace welmo {

namespace detail {
struct PendingPixels;
struct BitmapLayout;
struct BitmapAccess;
struct DocumentAccess;
struct PDFDocument;
struct SVGDocument;
} // namespace detail

// Colour space names.
inline constexpr std::u16string_view NSCalibratedWhiteColorSpace = u"NSCalibratedWhiteColorSpace";
inline constexpr std::u16string_view NSCalibratedBlackColorSpace = u"NSCalibratedBlackColorSpace";
inline constexpr std::u16string_view NSCalibratedRGBColorSpace = u"NSCalibratedRGBColorSpace";
inline constexpr std::u16string_view NSDeviceWhiteColorSpace = u"NSDeviceWhiteColorSpace";
inline constexpr std::u16string_view NSDeviceBlackColorSpace = u"NSDeviceBlackColorSpace";
inline constexpr std::u16string_view NSDeviceRGBColorSpace = u"NSDeviceRGBColorSpace";
inline constexpr std::u16string_view NSDeviceCMYKColorSpace = u"NSDeviceCMYKColorSpace";

// File types of representationUsingType.
enum NSBitmapImageFileType : std::uint32_t {
    NSTIFFFileType = 0,
    NSBMPFileType = 1,
    NSGIFFileType = 2,
    NSJPEGFileType = 3,
    NSPNGFileType = 4,
    NSJPEG2000FileType = 5,
};

// TIFF compressions. JPEG (6, and libtiff's 7) takes 8-bit grey or RGB
// without alpha; the CCITT schemes take 1-bit grey only.
enum NSTIFFCompression : std::uint32_t {
    NSTIFFCompressionNone = 1,
    NSTIFFCompressionCCITTFAX3 = 3,
    NSTIFFCompressionCCITTFAX4 = 4,
    NSTIFFCompressionLZW = 5,
    NSTIFFCompressionJPEG = 6,
    NSTIFFCompressionAdobeDeflate = 8,
    NSTIFFCompressionPackBits = 32773,
};

// Property key of representationUsingType: an NSNumber from 0.0 (smallest
// file) to 1.0 (best quality; lossless for JPEG 2000).
inline constexpr std::u16string_view NSImageCompressionFactor = u"NSImageCompressionFactor";
// Property key of representationUsingType for PNG, this platform's own: an
// NSNumber, zlib's level from 0 (no compression) to 9 (smallest, slowest);
// libpng's default (6) without it. Thumbnails are written at 1: a quarter
// larger, and a photo's 256-pixel thumbnail made in half the time.
inline constexpr std::u16string_view WelmoPNGCompressionLevel = u"WelmoPNGCompressionLevel";
// Property key of valueForProperty and setProperty: the ICC profile the
// samples are in, as NSData. A bitmap without one is in sRGB (grey ones in
// sRGB's grey).
inline constexpr std::u16string_view NSImageColorSyncProfileData = u"NSImageColorSyncProfileData";

// Reads, once for the process, the files that colour conversion may need
// later (the standard press profile for CMYK samples without a profile of
// their own), for a process about to lose access to the system's folders.
// Calling it again costs nothing.
void preloadColourProfiles();

// Largest bitmap any maker or reader accepts: more pixels, or a buffer of more
// bytes, answers nil before anything is allocated.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t(1) << 28;
inline constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t(1) << 30;

class NSImageRep {
public:
    virtual ~NSImageRep() = default;
    NSImageRep(const NSImageRep&) = delete;
    NSImageRep& operator=(const NSImageRep&) = delete;

    // Size in points.
    NSSize size() const { return m_size; }
    void setSize(NSSize size) { m_size = size; }
    int pixelsWide() const { return m_pixelsWide; }
    int pixelsHigh() const { return m_pixelsHigh; }
    bool hasAlpha() const { return m_hasAlpha; }
    int bitsPerSample() const { return m_bitsPerSample; }
    const NSString& colorSpaceName() const { return m_colorSpaceName; }

    // Draws the representation into the current context at its size, its
    // lower-left corner at the user-space origin (source-over); NO when
    // nothing was drawn (no current context, no pixels, a kind that cannot
    // draw).
    bool draw() const { return drawInRect({ {}, m_size }); }
    // The same, stretched into a rectangle.
    bool drawInRect(NSRect rect) const;

    // Class membership, subclasses included.
    template <typename T>
    bool isKindOfClass() const
    {
        if constexpr (std::is_base_of_v<T, NSImageRep>)
            return true;
        else
            return dynamic_cast<const T*>(this) != nullptr;
    }

protected:
    NSImageRep() = default;

    NSSize m_size;
    int m_pixelsWide = 0;
    int m_pixelsHigh = 0;
    int m_bitsPerSample = 0;
    bool m_hasAlpha = false;
    NSString m_colorSpaceName;
};

class NSBitmapImageRep : public NSImageRep {
public:
    static constexpr int kMaxPlanes = 5;

    // A bitmap of the given layout, or nil when the arguments disagree:
    // sizes above 0, bitsPerSample 1, 2, 4, 8 or 16, samplesPerPixel the
    // colour space's colour samples plus one for alpha, bytesPerRow and
    // bitsPerPixel large enough (0 lets the bitmap choose: rows without
    // padding, pixels of bitsPerSample × samplesPerPixel bits, or of
    // bitsPerSample bits when planar). When planes is null, or its first entry
    // is, the bitmap owns a new buffer, zero-filled; otherwise it uses the
    // caller's planes (one per sample when planar), which must outlive it.
    //   (nullptr, 2, 1, 8, 4, true, false, RGB, 0, 0) => bytesPerRow 8, bitsPerPixel 32
    //   (nullptr, 2, 1, 8, 3, false, false, RGB, 0, 32) => RGB with an unused byte
    //   (nullptr, 2, 1, 8, 3, true, false, RGB, 0, 0) => nil (RGB with alpha needs 4)
    static std::shared_ptr<NSBitmapImageRep>
    initWithBitmapDataPlanes(std::uint8_t* const* planes, int pixelsWide, int pixelsHigh, int bitsPerSample,
                             int samplesPerPixel, bool hasAlpha, bool isPlanar, std::u16string_view colorSpaceName,
                             std::ptrdiff_t bytesPerRow, int bitsPerPixel);

    // The first image of data in any format that NSImage reads (the first
    // page of a TIFF, the first frame of a GIF), or nil.
    static std::shared_ptr<NSBitmapImageRep> initWithData(const NSData& data);
    // Every page or frame of data, in file order; empty when unreadable.
    static std::vector<std::shared_ptr<NSBitmapImageRep>> imageRepsWithData(const NSData& data);

    int samplesPerPixel() const { return m_samplesPerPixel; }
    int bitsPerPixel() const { return m_bitsPerPixel; }
    std::ptrdiff_t bytesPerRow() const { return m_bytesPerRow; }
    std::ptrdiff_t bytesPerPlane() const { return m_bytesPerRow * m_pixelsHigh; }
    int numberOfPlanes() const { return m_isPlanar ? m_samplesPerPixel : 1; }
    bool isPlanar() const { return m_isPlanar; }

    // The first plane (for meshed data the only one), writable. A bitmap read
    // by reference decodes its file here on first use; pixels that cannot be
    // decoded then are zero.
    std::uint8_t* bitmapData() const;
    // Fills planes[0, numberOfPlanes()) and sets the rest to null.
    void getBitmapDataPlanes(std::uint8_t* planes[kMaxPlanes]) const;

    // The value of a property, or nil: NSImageColorSyncProfileData answers
    // the profile a reader kept from the file, or one set. Other keys are nil.
    //   JPEG with a Display P3 profile => its profile's bytes
    //   PNG without iCCP, sRGB, gAMA or cHRM => nil (sRGB)
    id valueForProperty(std::u16string_view property) const;
    // Sets a property; a nil value removes it. The samples stay as they are:
    // a profile says what they mean, it does not convert them. Only
    // NSImageColorSyncProfileData with NSData is kept; other keys and kinds
    // are ignored.
    void setProperty(std::u16string_view property, const id& value);

    // A bitmap of the same layout and size with its own copy of the pixels
    // and the same profile.
    std::shared_ptr<NSBitmapImageRep> copy() const;

    // The file data of this bitmap in a format, or nil (an unknown type, or a
    // layout the format cannot take even after conversion).
    //   properties: NSImageCompressionFactor (JPEG, JPEG 2000; default 0.9 for
    //   JPEG, lossless for JPEG 2000), WelmoPNGCompressionLevel (PNG).
    NSData representationUsingType(NSBitmapImageFileType type, const NSDictionary& properties = {}) const;
    // This bitmap as a one-page TIFF file; nil when the compression does not
    // suit the layout.
    NSData TIFFRepresentation() const;
    NSData TIFFRepresentationUsingCompression(NSTIFFCompression compression, float factor) const;

    // Whether the pixels are still to be decoded from a referenced file.
    // Drawing such a bitmap with NSImageInterpolationHigh onto far fewer
    // device pixels than it has (a quarter or less across and down) decodes
    // it reduced, keeping at least twice the device pixels, for that drawing
    // alone: a JPEG at 1/2, 1/4 or 1/8; a TIFF (meshed, 8 or 16 bits or a
    // palette), a PNG and a GIF's first frame (not interlaced) at any whole
    // factor, averaged by blocks as the rows decode, so no full-size picture
    // is made (an interlaced PNG still holds its rows while its passes fill
    // them in); a WebP by libwebp's scaling. The bitmap stays undecoded, and
    // the drawing looks as it does from the whole picture (colour is
    // converted on the small one).
    //   2400×1600 JPEG by reference drawn into 256×171 => decoded at 1/4, still pending
    //   4000×3000 TIFF by reference drawn into 256×192 => averaged by 7, still pending
    bool isDecoded() const { return !m_pending; }

    // The rows, from the top, that hold the file's picture: pixelsHigh for a
    // file that decodes whole; for a damaged or cut file, the rows its reader
    // decoded before the damage (image.hpp says which formats keep them),
    // and 0 when a bitmap read by reference fails to decode. The rows below
    // are zero and are drawn clear. A bitmap read by reference decodes here.
    //   PNG of 40 rows cut after its 25th => 25
    int rowsDecoded() const;
    // Whether the bitmap holds any of its file's picture (rowsDecoded() above
    // 0). A bitmap read by reference decodes here to know, unless its format
    // is drawn from a reduced decoding: its decoding is left to the drawing,
    // and the answer comes from a look that holds a row or a small picture at
    // most (JPEG: its decoder gives every row of a file whose header reads;
    // PNG and WebP: the first row decodes; TIFF: the page decodes, uncompressed
    // strips when the file holds them).
    bool holdsPicture() const;

private:
    struct Token {};

public:
    explicit NSBitmapImageRep(Token) {}

private:
    friend struct detail::BitmapAccess;
    // A bitmap of a completed layout; with allocate, a zero-filled buffer.
    static std::shared_ptr<NSBitmapImageRep> withLayout(const detail::BitmapLayout& layout, bool allocate);
    void decodePending() const;
    void adoptPixels(std::shared_ptr<std::uint8_t> storage) const;

    int m_samplesPerPixel = 0;
    int m_bitsPerPixel = 0;
    std::ptrdiff_t m_bytesPerRow = 0;
    bool m_isPlanar = false;
    mutable std::shared_ptr<std::uint8_t> m_storage;
    mutable std::array<std::uint8_t*, kMaxPlanes> m_planes {};
    mutable std::shared_ptr<detail::PendingPixels> m_pending;
    mutable int m_rowsDecoded = 0;
    mutable NSData m_colorSyncProfileData; // a bitmap read by reference may learn it when decoded
};

// The pixels of an off-screen drawing: 8-bit RGBA, premultiplied, rows
// without padding (bytesPerRow = 4 × pixelsWide), zero (clear) when made.
class NSCachedImageRep : public NSImageRep {
public:
    // A cache of size points; 0 pixels take the size rounded up (one pixel a
    // point). nil for an empty or oversized cache.
    static std::shared_ptr<NSCachedImageRep> initWithSize(NSSize size, int pixelsWide = 0, int pixelsHigh = 0);

    std::uint8_t* bitmapData() const { return m_storage.get(); }
    std::ptrdiff_t bytesPerRow() const { return std::ptrdiff_t(m_pixelsWide) * 4; }

private:
    struct Token {};

public:
    explicit NSCachedImageRep(Token) {}

private:
    std::shared_ptr<std::uint8_t> m_storage;
};

// Documents. Their pixelsWide and pixelsHigh are 0 (they match any device),
// hasAlpha is YES (a page is transparent where nothing is drawn), and their
// size is their box in points. Readers and drawing: documents.hpp.

// A page of a PDF document, read with poppler.
class NSPDFImageRep : public NSImageRep {
public:
    // The document's first page, or nil when the data is no readable PDF
    // with at least one page (damaged, encrypted with a password, empty).
    static std::shared_ptr<NSPDFImageRep> initWithData(const NSData& data);

    // The current page's box in points (its crop box).
    NSRect bounds() const { return m_bounds; }
    // The document's bytes, as read.
    const NSData& PDFRepresentation() const { return m_data; }
    int pageCount() const { return m_pageCount; }
    // From 0; setting a page outside the document is ignored.
    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page);

private:
    struct Token {};

public:
    explicit NSPDFImageRep(Token) {}

private:
    friend struct detail::DocumentAccess;
    NSRect m_bounds;
    NSData m_data;
    int m_pageCount = 0;
    int m_currentPage = 0;
    std::shared_ptr<detail::PDFDocument> m_document;
};

// An EPS document (or a PostScript one with a bounding box). It draws through
// a PDF conversion made by Ghostscript the first time it is drawn, and then
// kept (a conversion that failed is not tried again).
class NSEPSImageRep : public NSImageRep {
public:
    // nil when the data is no PostScript or has no usable %%BoundingBox.
    // DOS EPS files (a binary header before the PostScript) are read too.
    static std::shared_ptr<NSEPSImageRep> initWithData(const NSData& data);

    // The %%BoundingBox, in points.
    NSRect boundingBox() const { return m_boundingBox; }
    // The data as given.
    const NSData& EPSRepresentation() const { return m_data; }
    // The PDF conversion made by drawing, or nil: before the first drawing,
    // when the conversion failed, and where the platform version test
    // fails (NSFoundationVersionNumber 462 or below; documents.hpp).
    std::shared_ptr<NSPDFImageRep> pdfImageRep() const;

private:
    struct Token {};

public:
    explicit NSEPSImageRep(Token) {}

private:
    friend struct detail::DocumentAccess;
    NSRect m_boundingBox;
    NSData m_data;
    NSData m_postScript; // the PostScript part of m_data
    mutable bool m_conversionTried = false;
    mutable std::shared_ptr<NSPDFImageRep> m_conversion;
};

// A QuickDraw picture, kept as data; its size is its frame at 72 dpi. It is
// not drawn (draw answers NO).
class NSPICTImageRep : public NSImageRep {
public:
    // The picture in data, with or without the 512-byte file header; nil
    // when no version 1 or 2 picture with a frame is found.
    static std::shared_ptr<NSPICTImageRep> initWithData(const NSData& data);

    const NSData& PICTRepresentation() const { return m_data; }
    NSRect boundingBox() const { return m_boundingBox; }

private:
    struct Token {};

public:
    explicit NSPICTImageRep(Token) {}

private:
    NSData m_data;
    NSRect m_boundingBox;
};

// An SVG drawing (plain or gzip-compressed), read with librsvg: a vector
// representation drawn at any scale, like a PDF page. Its size is its
// intrinsic size in points: its width and height (a CSS pixel counts as a
// point, so "100", "100px" and "100pt" are all 100 points), else its
// viewBox's size. The drawing is read without a location of its own, so it
// loads no other file (images and styles inside it must be data: URLs), and
// librsvg's limits on the number and nesting of elements hold.
class NSSVGImageRep : public NSImageRep {
public:
    // nil when the data is no SVG document, cannot be parsed, or has no
    // size (or one of more than kMaxSVGPoints a side).
    static std::shared_ptr<NSSVGImageRep> initWithData(const NSData& data);
    static constexpr float kMaxSVGPoints = 1 << 20;

    // The document's bytes, as read.
    const NSData& SVGRepresentation() const { return m_data; }

private:
    struct Token {};

public:
    explicit NSSVGImageRep(Token) {}

private:
    friend struct detail::DocumentAccess;
    NSData m_data;
    std::shared_ptr<detail::SVGDocument> m_document;
};

namespace detail {

// A bitmap's layout as readers describe it before decoding.
struct BitmapLayout {
    int pixelsWide = 0;
    int pixelsHigh = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 0;
    bool hasAlpha = false;
    bool isPlanar = false;
    std::u16string_view colorSpaceName;
    std::ptrdiff_t bytesPerRow = 0; // 0: no padding
    int bitsPerPixel = 0;           // 0: bitsPerSample × samplesPerPixel, or bitsPerSample when planar
    double horizontalDPI = 72;      // 72 dpi: one point a pixel
    double verticalDPI = 72;

    // The layout with bytesPerRow and bitsPerPixel chosen; false when the
    // fields disagree or the buffer would pass the limits.
    bool complete();
    std::uint64_t bufferBytes() const;
    NSSize sizeInPoints() const;
    bool operator==(const BitmapLayout&) const = default;
};

} // namespace detail

} // namespace welmo
