#pragma once
// Inside the graphics platform: colour management on lcms2. Readers keep a
// file's ICC profile beside its unchanged samples; where pixels leave for a
// device (drawing, and so thumbnails and resized copies) they are converted
// to sRGB, relative colorimetric with black-point compensation. A bitmap
// without a profile is sRGB (a grey one sRGB's grey) and is never converted.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace welmo::detail {

// Larger profiles are not kept: lcms2 parses every profile it is given.
inline constexpr std::size_t kMaxProfileBytes = std::size_t(4) << 20;

// The profile's bytes when lcms2 reads them as a profile whose colour space
// is the model's and can convert to sRGB; nil for an empty, oversized,
// damaged or mismatched profile (the samples are then taken as sRGB).
//   Display P3 profile, RGB  => its bytes
//   Display P3 profile, Grey => nil
//   5 MiB of anything        => nil
NSData usableProfile(Bytes profile, ColourModel model);

// Chromaticities of a white point and three primaries, as PNG's cHRM holds them.
struct Chromaticities {
    double whiteX = 0, whiteY = 0;
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
};

// A profile made with lcms2 for PNG's gAMA (the file gamma, 1/2.2 written
// as 0.45455) and cHRM; without chromaticities the primaries and white of
// sRGB. Grey takes the gamma alone. nil for values that make no profile.
//   (0.45455, none, RGB)  => sRGB's primaries with a 2.2 power curve
//   (0, none, RGB)        => nil
NSData profileWithGamma(double fileGamma, const std::optional<Chromaticities>& chromaticities, ColourModel model);

// How samples encode light, for profiles made from a file's description.
enum class TransferCurve { sRGB, Linear, Power };

// A profile made with lcms2 from chromaticities and a transfer curve (Power
// takes the decoding exponent, 2.2 for a 2.2 power); nil for values that make
// no profile.
//   (Display P3's primaries and D65, sRGB) => Display P3
NSData profileWithPrimaries(const Chromaticities& chromaticities, TransferCurve curve, double exponent = 0);

// The sRGB profile lcms2 builds.
NSData sRGBProfile();

// Whether a usable profile maps every colour as sRGB does, within half a
// level of 8 bits (for grey: as sRGB's grey): conversion can be skipped.
// Answers are kept per profile.
//   lcms2's sRGB => YES;  Display P3 => NO
bool isSRGBProfile(const NSData& profile, ColourModel model);

// A conversion of rows of one sample format to 8-bit sRGB RGBA; kept for
// each profile and format, shared by every caller.
class ColourTransform;

// Converts count pixels of rows in `format` (unpremultiplied) into 8-bit
// RGBA: colour in sRGB, alpha copied (255 without alpha), not premultiplied.
void convertRow(const ColourTransform& transform, const void* source, std::uint8_t* rgba, std::size_t count);

// The shared conversion of a profile's samples in a format to sRGB, or null
// when the profile is unusable for the format's model.
std::shared_ptr<const ColourTransform> transformToSRGB(const NSData& profile, const RowFormat& format);

// The rows of a bitmap as a device takes them: 8-bit RGBA, premultiplied,
// in sRGB. Bitmaps without a profile, or with an sRGB one, read as RowSource
// reads them (byte for byte); others are converted, from 16 bits where the
// bitmap holds 16.
class DeviceRowSource {
public:
    explicit DeviceRowSource(const NSBitmapImageRep& bitmap);
    const std::uint8_t* row(int y);
    // Whether the rows go through a profile conversion.
    bool converts() const { return m_transform != nullptr; }
    // Whether a bitmap's rows need a conversion to sRGB.
    static bool needsConversion(const NSBitmapImageRep& bitmap);

private:
    std::shared_ptr<const ColourTransform> m_transform;
    std::optional<RowSource> m_rows;
    std::size_t m_wide = 0;
    std::vector<std::uint8_t> m_out;
};

// The bitmap's profile for a writer that writes its samples in a model; nil
// when it has none, or one of another model (CMYK written as RGB).
NSData profileForWriting(const NSBitmapImageRep& bitmap, ColourModel writtenModel);

// Whether a usable profile is a matrix and curves (RGB) or a single curve
// (grey), the kind JP2's restricted ICC method may carry.
//   Display P3 => YES;  a CMYK press profile (lookup tables) => NO
bool isMatrixShaperProfile(const NSData& profile, ColourModel model);

// The standard press profile for CMYK samples without one of their own:
// Ghostscript's (installed with the helper's packages); nil when the system
// has none that lcms2 takes.
NSData defaultCMYKProfile();

} // namespace welmo::detail
