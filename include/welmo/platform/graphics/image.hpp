#pragma once
// Images: a logical size in points and an ordered list of representations.
//
// NSImage is a shared handle, like NSString: copying it shares the one image
// (so identity is isSameObject), and a default-made NSImage is nil. The init
// makers answer nil when they fail; an image then never holds a half-read
// file.
//
// Files: TIFF, JPEG, PNG, GIF, BMP, WebP, JPEG 2000, HEIF (HEIC), AVIF,
// JPEG XL, Radiance HDR, camera RAW and OpenEXR (read only), recognised by
// their first bytes (then by extension).
// Icons (ICO, CUR, ICNS) give one bitmap per size, the largest first, each
// one point a pixel; netpbm (PBM, PGM, PPM, PAM), QOI, XBM and XPM (read
// only) one bitmap.
// A file with several pages or frames (TIFF, GIF) gives one bitmap
// representation per page or frame; a GIF frame is the whole canvas as shown
// at that frame. HEIF and AVIF give their primary image, JPEG XL its first
// frame. A bitmap keeps the file's colour profile beside its samples
// (NSImageColorSyncProfileData); drawing converts to sRGB. A bitmap's size in
// points is its pixel size × 72 / its resolution in dpi (72 dpi when the file
// says none).
//
// Photos are read as seen. A JPEG's EXIF block (APP1 "Exif", the
// Orientation tag 274 of IFD0) and each TIFF page's Orientation tag say how
// the stored pixels are turned or mirrored; the reader turns them back, so
// that pixelsWide, pixelsHigh, the pixels and everything drawn from them are
// the picture as a viewer shows it. Orientations 5 to 8 (a quarter turn)
// swap the sides and the two resolutions, so the size in points is the one
// seen too. Bitmaps read by reference answer the size as seen before they
// decode. A value other than 1 to 8, or an EXIF block that is damaged or
// absent, reads the pixels as stored. HEIF and AVIF files turn, mirror and
// crop by their own transform boxes (irot, imir, clap), and JPEG XL by its
// orientation field; an EXIF block inside them is not applied again. A
// Radiance HDR file is read in the scanline order its resolution line names
// ("-Y N +X M" from the top left, or any of the other seven).
//   3×2 JPEG, EXIF orientation 6 (turn 90° clockwise to see) => 2×3 pixels
//
// What a damaged file answers, per format. "The rows decoded" are the rows
// from the top that the decoder finished before the damage; the bitmap's
// rowsDecoded() counts them, the rows below are zero and are drawn clear.
// A file that decodes no row answers nil; read by reference, its bitmap
// holds no picture (holdsPicture() is NO) and isReallyValid refuses it.
//   JPEG      a file cut short answers every row: those decoded, the rest
//             as the decoder pads them (grey). Corrupt headers answer nil.
//   PNG       the rows decoded; image data is read up to the first IDAT
//             chunk whose checksum is wrong (so damaged data is never
//             inflated into rows), and a chunk cut by the end of the file
//             gives what it holds. Interlaced: the rows the last pass
//             reached. A missing end chunk is fine.
//   TIFF      the pages that decode completely, in order; nil when the
//             first page fails.
//   GIF       the frames that are complete; nil when none is.
//   BMP       uncompressed: nil when the pixel array is cut short. RLE: the
//             pixels decoded, the rest zero (clear black).
//   WebP      a file cut short: the rows decoded (lossy and lossless,
//             through the incremental decoder). WebP carries no checksum:
//             damage the decoder does not notice gives every row, those
//             below the damage as the decoder leaves them. Animated WebP is
//             not read.
//   HEIF, AVIF  nil when the file is cut short (libheif refuses item data
//             past the end) or the picture fails to decode; damage that
//             the coded stream's decoder conceals gives what it leaves.
//   JPEG XL   nil unless the picture decodes completely: libjxl gives a
//             frame's pixels only once the frame's input is whole, and its
//             entropy decoder's checks refuse most damage.
//   JPEG 2000 nil unless the code stream decodes completely.
//   ICO, ICNS each size as its entry's format answers (a cut PNG entry
//             the rows decoded); entries past the end of the file, or that
//             decode no row, are left out; nil when none is left.
//   netpbm, XBM  the rows read before the file ends or its numbers stop.
//   QOI       the rows its chunks cover before the end of the file.
//   XPM       nil unless libXpm parses the whole file.
//   Radiance HDR  scanlines running down the rows: the rows decoded (a
//             scanline cut short, or whose runs pass its end, ends them).
//             Any other scanline order (bottom-up, or columns): nil unless
//             every scanline reads.
//   Camera RAW  nil unless LibRaw unpacks and develops the raw data; a TIFF-
//             based file whose strips or tiles lie past its end (cut
//             short) is nil from its header on, as LibRaw would read zeros.
//   OpenEXR   the rows above the first chunk that fails to read or decode;
//             nil when that is the first. OpenEXR 3.1's C core reads no
//             DWAA/DWAB file: those answer nil.
//
// Camera RAW files (DNG and the makers' own, everything LibRaw opens) give
// LibRaw's development: the camera's white balance, sRGB, 16 bits a sample,
// turned upright as the file says; pixelsWide and pixelsHigh are the
// developed picture's. Drawn reduced (thumbnails), a RAW file read by
// reference uses its largest embedded preview when that fills the reduced
// size and has the developed picture's aspect ratio within 2 % (a JPEG
// preview decoded with shrink-on-load, then scaled to size); otherwise a
// half-size development. Read whole (bitmapData, export), the full
// development.
//   6000 × 4000 DNG with a 1024 × 683 JPEG preview, drawn into 256 × 256 => the preview
//   600 × 400 DNG with a 150 × 100 preview, drawn at 1/2                  => half-size development
// OpenEXR files give the first part's display window, the data window
// placed in it, as viewers show scene-linear pictures by default: values
// clipped to 0…1 and encoded with sRGB's curve, 16 bits a sample, alpha
// kept (RGB(A), or grey(+alpha) from Y(A)).
// Any header that promises more than kMaxBitmapPixels pixels or a buffer of
// more than kMaxBitmapBytes answers nil before pixels are allocated.
//
// Nor is a bitmap allocated that the file cannot hold, where the format
// bounds what its bytes can spell:
//   BMP       uncompressed: the pixel array lies in the file whole. RLE: no
//             bound (end-of-line and delta escapes skip pixels for nothing).
//   TIFF      uncompressed: the strips or tiles lie in the file whole.
//             Compressed: the codec's own reading.
//   GIF       the logical screen holds at most 10922 pixels per byte of the
//             file (an LZW code takes 3 bits or more and spells 4096
//             pixels at most).
//   PNG       the stored rows, a filter byte each, are at most 1032 times
//             the file's size (deflate's largest expansion).
//   JPEG 2000 the decoder's own samples (32 bits each) stay within
//             kMaxBitmapBytes too, and tiles × components within 2^15.
//   QOI       62 pixels a byte of the file at most (a run chunk's).
//   XPM       every pixel's characters lie in the file.
//   ICO, ICNS the sizes together stay within kMaxBitmapPixels; entries of
//             the same data are one size.
//   JPEG, WebP, JPEG 2000, HEIF, AVIF, JPEG XL: no bound from the file's
//             size (their entropy coders can spell large areas in very few
//             bytes).
//   Radiance HDR  no bound either: the old run-length form's markers
//             repeat a pixel 2^24 times in 16 bytes.
//   Camera RAW  the developed size is checked before LibRaw unpacks: its
//             working picture (8 bytes a pixel) and its raw buffers stay
//             within kMaxBitmapBytes (134 million pixels at most).
//   OpenEXR   the display and data windows both within kMaxBitmapPixels,
//             and the table of chunk offsets within the file.

#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace welmo {

namespace detail {
struct ImageAccess;
} // namespace detail

// Why a file gives no image: a value a caller can report, without text.
struct ImageFileRefusal {
    enum class Reason : std::uint8_t {
        None,       // the file reads as an image, its first page decodes
        CannotOpen, // error: the errno of opening it (EISDIR, EINVAL for
                    // other non-regular files, EIO when reading fails)
        NotAnImage, // no reader claims its bytes (nor, when it is empty, its extension)
        TooLarge,   // its header states pixelsWide × pixelsHigh, more than
                    // kMaxBitmapPixels pixels or a buffer over kMaxBitmapBytes
        Damaged,    // damage says what
    };
    enum class Damage : std::uint8_t {
        None,
        Empty,  // an empty file with the extension of an image format
        Header, // the format's reader claims the bytes, its header does not read
        Pixels, // the header reads, no row of the first page decodes
    };
    Reason reason = Reason::None;
    Damage damage = Damage::None;
    int error = 0;
    std::uint64_t pixelsWide = 0, pixelsHigh = 0;
};

// Why NSImage::initWithContentsOfFile answers nil for a file, or an image
// whose first page holds no picture. Reads the whole file, and decodes its
// first page when its header reads. Documents (PDF, EPS, SVG) are not asked:
// they answer None or NotAnImage.
//   a missing file                => CannotOpen, ENOENT
//   a PNG header of 100000 × 100000 => TooLarge, 100000, 100000
//   random bytes                  => NotAnImage
//   an empty "a.png"              => Damaged, Empty
//   a PNG whose first IDAT chunk is damaged => Damaged, Pixels
ImageFileRefusal refusalOfImageFile(const NSString& path);

class NSPasteboard;

class NSImage {
public:
    using Representation = std::shared_ptr<NSImageRep>;

    NSImage() = default; // nil
    NSImage(std::nullptr_t) {}

    // An empty image of a size in points, without representations.
    static NSImage initWithSize(NSSize size);
    // The representations of file data, or nil.
    static NSImage initWithData(const NSData& data);
    // The representations of a file, decoded now, or nil.
    static NSImage initWithContentsOfFile(const NSString& path);
    // The representations of a file: its header is read now, its pixels are
    // decoded when first asked for (bitmapData, copy, file data). The file's
    // bytes are read at once and kept until every page is decoded, so a file
    // changed later does not matter. Pixels that then fail to decode are zero
    // (see rowsDecoded and holdsPicture of the bitmap).
    // nil when the header cannot be read. Decoding on first use is not
    // thread-safe: share such an image between threads only once decoded.
    static NSImage initByReferencingFile(const NSString& path);
    // A file URL ("file:///a/b.png", "file://localhost/a%20b.png"), read as
    // initWithContentsOfFile; other schemes answer nil.
    static NSImage initWithContentsOfURL(const NSString& url);

    // The image of a pasteboard's data: the first of its PDF, TIFF, EPS and
    // PICT types that gives data readable as an image; nil when none does.
    static NSImage initWithPasteboard(NSPasteboard& pasteboard);

    // The image registered under a name, or nil.
    static NSImage imageNamed(const NSString& name);
    // Every extension (lower and upper case) and HFS type string read, as
    //   "tiff", "tif", "TIFF", "TIF", "'TIFF'", "jpg", ...
    static const std::vector<NSString>& imageFileTypes();

    bool isNil() const { return !m_image; }
    explicit operator bool() const { return static_cast<bool>(m_image); }
    bool isSameObject(const NSImage& other) const { return m_image == other.m_image; }

    // The size set, or else the first representation's size; zero for nil.
    NSSize size() const;
    void setSize(NSSize size);
    bool scalesWhenResized() const;
    void setScalesWhenResized(bool flag);
    bool cachedSeparately() const;
    void setCachedSeparately(bool flag);
    bool isFlipped() const;
    void setFlipped(bool flag);
    // Clear unless set.
    NSColor backgroundColor() const;
    void setBackgroundColor(NSColor color);

    // Registers the image under a name (replacing its former name); NO when
    // another image holds the name. A nil or empty name unregisters it.
    bool setName(const NSString& name);
    NSString name() const;

    // In order; the list is a copy, its elements are shared.
    std::vector<Representation> representations() const;
    void addRepresentation(Representation representation);
    void removeRepresentation(const Representation& representation);

    // Drawing into the image. lockFocus makes a new context the current one;
    // it draws into the image's cached representation of its size (made
    // when missing and started from what the image shows: its best
    // representation drawn over its background colour). unlockFocus puts the
    // previous context back and leaves the drawing as that cached
    // representation, which replaces older caches and stays last; the other
    // representations are kept unchanged. The user space is the image's,
    // in points, y upward unless the image is flipped. An image without a
    // size (or nil) gets a context that draws nothing, so that the pair
    // still balances.
    void lockFocus();
    void unlockFocus();

    // The representation that draws best into the current context: the
    // cached drawing if there is one, else the bitmap of most pixels (the
    // first of equals), else the first vector or other representation; nil
    // without representations. The device description is not consulted.
    Representation bestRepresentationForDevice(std::nullptr_t deviceDescription = nullptr) const;

    // Fills rect with the background colour (replacing what is there) and
    // draws the representation into it with source-over; NO when nothing
    // was drawn (no current context, a nil representation or an empty rect).
    bool drawRepresentation(const Representation& representation, NSRect rect) const;
    // Draws the part fromRect of the image (in its points; NSZeroRect is the
    // whole image) stretched into rect, composited by operation at the
    // opacity fraction, resampled by the context's imageInterpolation.
    // Vector representations are composited over the background colour.
    // An image's top row lies at rect's greater y, a flipped image's at its
    // smaller y: a flipped context shows an image upside down, and an
    // unflipped context a flipped image.
    void drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation operation, float fraction) const;
    // Draws the whole image at its size, its lower-left corner at the point,
    // upright on the page even in a flipped context.
    void compositeToPoint(NSPoint point, NSCompositingOperation operation) const;
    // Fills area with whole copies of the image side by side, one of them in
    // tile (a rectangle of the image's size), composited by operation at the
    // opacity fraction: the pixels of drawInRect(cell, NSZeroRect, operation,
    // fraction) for every cell of that grid inside area, painted as one
    // pattern. Answers NO, drawing nothing, where one pattern could differ
    // from the copies drawn one by one: unless the best representation is a
    // bitmap or a drawing whose pixels each fall on one whole device pixel
    // (no scaling, whole-pixel positions), and area holds whole cells.
    bool drawRepeatedInRect(NSRect area, NSRect tile, NSCompositingOperation operation, float fraction) const;

    // One TIFF page per bitmap representation; cached representations, and
    // PDF, EPS and SVG documents rendered at their size (one pixel a point) on
    // clear, are written as RGBA pages. nil when the image has none of them.
    NSData TIFFRepresentation() const;
    NSData TIFFRepresentationUsingCompression(NSTIFFCompression compression, float factor) const;

private:
    friend struct detail::ImageAccess;
    struct Image;
    explicit NSImage(std::shared_ptr<Image> image) : m_image(std::move(image)) {}
    static NSImage withRepresentations(std::vector<std::shared_ptr<NSBitmapImageRep>> representations);

    std::shared_ptr<Image> m_image;
};

} // namespace welmo
