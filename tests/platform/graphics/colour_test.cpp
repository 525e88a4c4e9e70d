/*
 * Tests how embedded ICC profiles are judged, built, recognised as sRGB, pulled out of JPEG
 * segments and kept on bitmaps. Profiles are made with lcms2 at run time and turned into byte
 * vectors, then some are damaged, cut or padded to give input that must be refused. Most tests
 * walk a table of named cases, and the name is streamed into the expectation so that a failure
 * points to its row. A nil NSData stands for "no profile" throughout, so refusals are checked with
 * isNil. The later tests go through NSBitmapImageRep, where a refused profile must not stop the
 * image from loading.
 */
#include "platform/graphics/codecs/colour.hpp"

#include "welmo/platform/graphics/image_rep.hpp"

#include "codec_fixtures.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <string>
#include <vector>

namespace welmo::detail {
namespace {

using Vector = std::vector<std::uint8_t>;

// Takes ownership of the handle and closes it, so callers can pass a freshly created profile
// straight in and must not use it afterwards. The first save, with a null buffer, only reports the
// size needed; the second fills the vector.
Vector bytesOf(cmsHPROFILE profile)
{
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    Vector bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}

Vector sRGBBytes() { return bytesOf(cmsCreate_sRGBProfile()); }

Vector displayP3Bytes()
{
    const cmsCIExyY white { 0.3127, 0.3290, 1 };
    const cmsCIExyYTRIPLE primaries { { 0.680, 0.320, 1 }, { 0.265, 0.690, 1 }, { 0.150, 0.060, 1 } };
    // lcms2's type 4 curve takes gamma, a, b, c, d: (a*x + b)^gamma from d upwards and c*x below
    // it. An input of 0.02 is under 0.04045, so it gives 0.02 / 12.92, about 0.00155.
    const double parameters[] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    // All three channels share one curve. The profile keeps its own copies, so the curve is freed
    // once, not three times.
    cmsToneCurve* curves[3] = { curve, curve, curve };
    Vector bytes = bytesOf(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// The gamma is the decoding exponent: 1.0 gives a linear curve and 1.8 darkens the middle tones.
Vector greyBytes(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    Vector bytes = bytesOf(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

TEST(Colour, UsableProfiles)
{
    Vector damaged = displayP3Bytes();
    // The ICC header is the first 128 bytes and stays intact, so the refusal has to come from the
    // tag table, whose count now reads 0xFFFFFFFF.
    std::memset(damaged.data() + 128, 0xFF, 12); // the tag count and first entry
    Vector cut = displayP3Bytes();
    cut.resize(cut.size() / 2);
    // One byte over the limit, and it starts with a well-formed profile, so the start of the data
    // gives no reason for refusal.
    Vector huge(kMaxProfileBytes + 1, 0);
    std::memcpy(huge.data(), displayP3Bytes().data(), displayP3Bytes().size());
    struct Case {
        const char* name;
        Vector profile;
        ColourModel model;
        bool usable;
    };
    // The P3 and grey profiles appear with a matching and a mismatched model, which shows that the
    // same bytes can be usable for one and not for another.
    const Case cases[] = {
        { "P3 as RGB", displayP3Bytes(), ColourModel::RGB, true },
        { "P3 as grey", displayP3Bytes(), ColourModel::Grey, false },
        { "P3 as CMYK", displayP3Bytes(), ColourModel::CMYK, false },
        { "grey as grey", greyBytes(1.8), ColourModel::Grey, true },
        { "grey as RGB", greyBytes(1.8), ColourModel::RGB, false },
        { "empty", {}, ColourModel::RGB, false },
        { "random bytes", Vector(600, 0x5A), ColourModel::RGB, false },
        { "damaged tag table", damaged, ColourModel::RGB, false },
        { "cut in half", cut, ColourModel::RGB, false },
        { "larger than the cap", huge, ColourModel::RGB, false },
    };
    for (const Case& c : cases) {
        const NSData usable = usableProfile(c.profile, c.model);
        EXPECT_EQ(!usable.isNil(), c.usable) << c.name;
        if (usable) {
            // An accepted profile must come back at its full length, neither trimmed nor padded.
            EXPECT_EQ(usable.length(), c.profile.size()) << c.name;
        }
    }
}

TEST(Colour, SRGBIsToldApart)
{
    struct Case {
        const char* name;
        Vector profile;
        ColourModel model;
        bool isSRGB;
    };
    // Both grey rows expect false, even the 2.2 power, which lies close to the sRGB curve without
    // being equal to it.
    const Case cases[] = {
        { "lcms2's sRGB", sRGBBytes(), ColourModel::RGB, true },
        { "Display P3", displayP3Bytes(), ColourModel::RGB, false },
        { "grey, a 2.2 power", greyBytes(2.2), ColourModel::Grey, false },
        { "linear grey", greyBytes(1.0), ColourModel::Grey, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSRGBProfile(NSData(c.profile), c.model), c.isSRGB) << c.name;
    // With RGB samples, having no profile at all counts as sRGB.
    EXPECT_TRUE(isSRGBProfile(NSData {}, ColourModel::RGB));
}

TEST(Colour, ProfilesFromGamma)
{
    struct Case {
        const char* name;
        double gamma;
        std::optional<Chromaticities> chromaticities;
        ColourModel model;
        bool made;
    };
    // The values are x, y pairs for white, red, green and blue, in that order.
    const Chromaticities adobe { 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06 };
    // Red, green and blue coincide, so they span no triangle and no RGB to XYZ matrix can be
    // solved from them.
    const Chromaticities flat { 0.3127, 0.3290, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3 };
    // Gammas here are reciprocals, such as 1 / 1.8, where greyBytes takes 1.8. NAN needs its own
    // row because every ordered comparison with it is false, so a plain "<= 0" test lets it
    // through. A white with y 0 would mean dividing by zero on the way to XYZ.
    const Case cases[] = {
        { "1/1.8 alone", 1 / 1.8, std::nullopt, ColourModel::RGB, true },
        { "1/2.2 with Adobe RGB's primaries", 1 / 2.2, adobe, ColourModel::RGB, true },
        { "grey 1/1.8", 1 / 1.8, std::nullopt, ColourModel::Grey, true },
        { "zero gamma", 0, std::nullopt, ColourModel::RGB, false },
        { "negative gamma", -1, std::nullopt, ColourModel::RGB, false },
        { "not a number", NAN, std::nullopt, ColourModel::RGB, false },
        { "primaries on one point", 1 / 2.2, flat, ColourModel::RGB, false },
        { "a white of y 0", 1 / 2.2, Chromaticities { 0.3, 0, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06 }, ColourModel::RGB, false },
        { "CMYK", 1 / 2.2, std::nullopt, ColourModel::CMYK, false },
    };
    for (const Case& c : cases) {
        const NSData profile = profileWithGamma(c.gamma, c.chromaticities, c.model);
        EXPECT_EQ(!profile.isNil(), c.made) << c.name;
        if (profile) {
            // What is generated must also pass the check applied to embedded profiles, under the
            // same model.
            EXPECT_TRUE(usableProfile(profile.span(), c.model)) << c.name;
        }
    }
}

// APP2 segments put together by hand: marker, length, "ICC_PROFILE\0",
// sequence number, count, part.
Vector segment(int sequence, int count, const Vector& part)
{
    // The JPEG length counts its own two bytes but not the marker. A part of 3 bytes gives 19,
    // stored as 0x00 0x13, in a vector of 21 bytes. The field has 16 bits, so a part can hold at
    // most 65519 bytes.
    const std::size_t length = 2 + 14 + part.size();
    Vector out(4 + 14 + part.size());
    const std::uint8_t head[] = { 0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length) };
    std::memcpy(out.data(), head, 4);
    // Twelve bytes copy the eleven characters and the closing zero, filling offsets 4 to 15.
    std::memcpy(out.data() + 4, "ICC_PROFILE", 12);
    out[16] = std::uint8_t(sequence);
    out[17] = std::uint8_t(count);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!part.empty())
        std::memcpy(out.data() + 18, part.data(), part.size());
    return out;
}

// Wraps the segments between the start marker and a scan header of length 2, followed at once by
// the end marker. There is no picture data, so the result suits a marker walk but not a decoder.
Vector jpegWith(const std::vector<Vector>& segments)
{
    Vector out = { 0xFF, 0xD8 };
    for (const Vector& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), { 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9 });
    return out;
}

TEST(Colour, JPEGProfileSegments)
{
    const Vector a = { 1, 2, 3 }, b = { 4, 5 }, c = { 6 };
    struct Case {
        const char* name;
        Vector file;
        Vector expected; // empty: nil
    };
    const Case cases[] = {
        { "one segment", jpegWith({ segment(1, 1, a) }), a },
        { "three in order", jpegWith({ segment(1, 3, a), segment(2, 3, b), segment(3, 3, c) }), { 1, 2, 3, 4, 5, 6 } },
        { "three out of order", jpegWith({ segment(3, 3, c), segment(1, 3, a), segment(2, 3, b) }), { 1, 2, 3, 4, 5, 6 } },
        { "one missing", jpegWith({ segment(1, 3, a), segment(3, 3, c) }), {} },
        { "one repeated", jpegWith({ segment(1, 2, a), segment(1, 2, a), segment(2, 2, b) }), {} },
        { "counts disagree", jpegWith({ segment(1, 2, a), segment(2, 3, b) }), {} },
        { "sequence 0", jpegWith({ segment(0, 1, a) }), {} },
        { "sequence past the count", jpegWith({ segment(2, 1, a) }), {} },
        { "empty part", jpegWith({ segment(1, 1, {}) }), {} },
        { "none", jpegWith({}), {} },
        { "after the scan", [&] {
              Vector file = jpegWith({});
              const Vector s = segment(1, 1, a);
              // Two bytes before the end is just past the scan header, so the segment sits where
              // entropy-coded data would be and must not be found.
              file.insert(file.end() - 2, s.begin(), s.end());
              return file;
          }(),
          {} },
        { "length past the end", [&] {
              Vector file = { 0xFF, 0xD8 };
              Vector s = segment(1, 1, a);
              // Raises the high byte of the length, turning 19 into 0x7F13, or 32531, in a file of
              // only 23 bytes.
              s[2] = 0x7F;
              file.insert(file.end(), s.begin(), s.end());
              return file;
          }(),
          {} },
        { "not a JPEG", segment(1, 1, a), {} },
    };
    for (const Case& test : cases) {
        const NSData profile = iccProfileOfJPEG(test.file);
        if (test.expected.empty())
            EXPECT_TRUE(profile.isNil()) << test.name;
        else
            EXPECT_EQ(Vector(profile.span().begin(), profile.span().end()), test.expected) << test.name;
    }
}

// Parts larger than the cap together are refused before they are joined.
TEST(Colour, JPEGProfileOverTheCapIsRefused)
{
    const Vector part(65000, 7);
    std::vector<Vector> segments;
    // Rounding down and adding two puts the total more than one whole part over the cap.
    const int count = int(kMaxProfileBytes / part.size()) + 2;
    // The count is stored in one byte. From 256 on it would wrap, and the file could be refused
    // for bad numbering instead of for its size.
    ASSERT_LT(count, 256);
    for (int i = 1; i <= count; ++i)
        segments.push_back(segment(i, count, part));
    EXPECT_TRUE(iccProfileOfJPEG(jpegWith(segments)).isNil());
}

TEST(Colour, BitmapsKeepTheirProfile)
{
    // Null planes let the bitmap allocate its own pixels, and the two closing zeros let it work
    // out bits per pixel and row bytes.
    const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 2, 2, 8, 3, false, false,
                                                                   NSCalibratedRGBColorSpace, 0, 0);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(bitmap->valueForProperty(NSImageColorSyncProfileData).isNil());
    const NSData p3(displayP3Bytes());
    bitmap->setProperty(NSImageColorSyncProfileData, p3);
    EXPECT_TRUE(bitmap->valueForProperty(NSImageColorSyncProfileData).isEqual(p3));
    EXPECT_TRUE(bitmap->copy()->valueForProperty(NSImageColorSyncProfileData).isEqual(p3));
    // Setting this key has no effect: reading it back still gives nil, even though the value is
    // valid data.
    bitmap->setProperty(u"NSImageGamma", p3);
    EXPECT_TRUE(bitmap->valueForProperty(u"NSImageGamma").isNil());
    // Setting null removes the stored profile.
    bitmap->setProperty(NSImageColorSyncProfileData, nullptr);
    EXPECT_TRUE(bitmap->valueForProperty(NSImageColorSyncProfileData).isNil());
}

// A profile that does not suit the samples is no profile: the bitmap draws
// as sRGB.
TEST(Colour, ReadersDropProfilesThatDoNotSuit)
{
    struct Case {
        const char* name;
        testing::Bytes file;
    };
    // This profile is sound in itself but describes three channels, while the file has one.
    testing::JPEGOptions greyJPEG;
    greyJPEG.components = 1;
    greyJPEG.iccProfile = displayP3Bytes();
    testing::JPEGOptions garbageJPEG;
    garbageJPEG.iccProfile = testing::Bytes(700, 0x33);
    testing::TIFFOptions garbageTIFF;
    garbageTIFF.iccProfile = testing::Bytes(300, 0x44);
    const auto jp2 = [](int components, testing::Bytes profile) {
        testing::JP2Options o;
        o.components = components;
        o.iccProfile = std::move(profile);
        return testing::makeJP2(o);
    };
    const Case cases[] = {
        { "RGB profile in a grey JPEG", testing::makeJPEG(greyJPEG) },
        { "random bytes as a JPEG's profile", testing::makeJPEG(garbageJPEG) },
        { "random bytes as a TIFF's profile", testing::makeTIFF(garbageTIFF) },
        { "RGB profile in a grey JP2", jp2(1, displayP3Bytes()) },
        { "grey profile in an RGB JP2", jp2(3, greyBytes(1.8)) },
        { "random bytes as a JP2's profile", jp2(3, testing::Bytes(300, 0x55)) },
        { "a JP2's profile cut short", jp2(3, [] {
              Vector cut = displayP3Bytes();
              cut.resize(cut.size() / 2);
              return cut;
          }()) },
    };
    for (const Case& c : cases) {
        // Checks the fixture first, so a file that could not be built is not mistaken for a reader
        // failure.
        ASSERT_FALSE(c.file.empty()) << c.name;
        const auto bitmap = NSBitmapImageRep::initWithData(NSData(c.file.data(), c.file.size()));
        // The image must still load; only its profile is dropped.
        ASSERT_TRUE(bitmap) << c.name;
        EXPECT_TRUE(bitmap->valueForProperty(NSImageColorSyncProfileData).isNil()) << c.name;
    }
}

TEST(Colour, TheDefaultPressProfileIsCMYK)
{
    // Ghostscript's, which setup.sh installs.
    const NSData profile = defaultCMYKProfile();
    // Stops here on nil, so an absent profile is reported as such and not as one of the wrong
    // model.
    ASSERT_FALSE(profile.isNil());
    EXPECT_TRUE(usableProfile(profile.span(), ColourModel::CMYK));
}

} // namespace
} // namespace welmo::detail
