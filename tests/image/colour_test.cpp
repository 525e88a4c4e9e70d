// Thumbnails and exports of files that carry colour profiles, held to an
// independent lcms2 conversion of the same samples to sRGB.

#include "welmo/image/export.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "../platform/graphics/codec_fixtures.hpp"
#include "../platform/graphics/described_format_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <memory>
#include <string>
#include <vector>

namespace welmo {
namespace {

using testing::Bytes;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Bytes bytesOf(cmsHPROFILE profile)
{
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    Bytes bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    return bytes;
}

// An RGB profile from published primaries and white, with sRGB's curve or a
// pure power; padding adds a long description so that the profile needs
// several JPEG segments.
Bytes rgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, double gamma, std::size_t padding = 0)
{
    const double sRGBCurve[] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, sRGBCurve);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (padding) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        const std::string words(padding, 'p');
        cmsMLUsetASCII(text, "en", "US", words.c_str());
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return bytesOf(profile.get());
}

const cmsCIExyY kD65 { 0.3127, 0.3290, 1 };
const cmsCIExyY kD50 { 0.3457, 0.3585, 1 };

Bytes displayP3(std::size_t padding = 0)
{
    return rgbProfile(kD65, { { 0.680, 0.320, 1 }, { 0.265, 0.690, 1 }, { 0.150, 0.060, 1 } }, 0, padding);
}
Bytes adobeRGB() { return rgbProfile(kD65, { { 0.64, 0.33, 1 }, { 0.21, 0.71, 1 }, { 0.15, 0.06, 1 } }, 563.0 / 256); }
Bytes proPhoto() { return rgbProfile(kD50, { { 0.7347, 0.2653, 1 }, { 0.1596, 0.8404, 1 }, { 0.0366, 0.0001, 1 } }, 1.8); }
Bytes sRGB()
{
    const Profile profile(cmsCreate_sRGBProfile());
    return bytesOf(profile.get());
}
Bytes sRGBGrey()
{
    const double parameters[] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    const Profile profile(cmsCreateGrayProfile(&kD65, curve));
    cmsFreeToneCurve(curve);
    return bytesOf(profile.get());
}
Bytes greyGamma(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    const Profile profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytesOf(profile.get());
}

// Saturated colours, where profiles differ most, in bands and ramps.
unsigned colourful(int x, int y, int sample)
{
    const unsigned bands[][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 }, { 0, 255, 255 },
                                  { 255, 0, 255 }, { 230, 120, 40 }, { 20, 20, 30 }, { 128, 128, 128 }, { 250, 250, 250 } };
    const unsigned* band = bands[(x / 4 + y / 3) % 10];
    if (sample == 3) // black ink of CMYK
        return unsigned(x * 5 + y * 3) % 120u;
    return std::min(255u, band[sample] * (40u + unsigned(y) * 3u) / 100u + unsigned(x) % 7u);
}

unsigned colourful16(int x, int y, int sample) { return colourful(x, y, sample) * 257u + unsigned(x * 13 + y * 7) % 200u; }

Bytes fileBytes(const char* path)
{
    const NSData data = NSData::dataWithContentsOfFile(path);
    return Bytes(data.span().begin(), data.span().end());
}

struct Errors {
    double mean = 0;
    int most = 0;
};

// The file's thumbnail as the helper makes it (TIFF, high interpolation),
// read back as 8-bit RGBA.
std::shared_ptr<NSBitmapImageRep> thumbnailOfImage(const NSImage& image, NSSize box)
{
    const NSData tiff
        = TIFFRepresentationWithSize(image, thumbSize(image, box), true, NSImageInterpolationHigh, false);
    return tiff ? NSBitmapImageRep::initWithData(tiff) : nullptr;
}

std::shared_ptr<NSBitmapImageRep> thumbnailOf(const Bytes& file, NSSize box)
{
    return thumbnailOfImage(NSImage::initWithData(NSData(file.data(), file.size())), box);
}

// The same of the file read by reference, decoded only when drawn: a
// description the decoded picture alone gives is taken then.
std::shared_ptr<NSBitmapImageRep> thumbnailByReferenceOf(const Bytes& file, NSSize box)
{
    const testing::TemporaryDirectory directory;
    const NSString path
        = directory.file("picture", std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    return thumbnailOfImage(NSImage::initByReferencingFile(path), box);
}

// The samples of the file as read (unchanged by the reader) converted by
// lcms2 here to sRGB, relative colorimetric with black-point compensation,
// against the thumbnail drawn at the file's own size.
Errors errorsAgainstLcms(const Bytes& file, const Bytes& profileBytes)
{
    const auto samples = NSBitmapImageRep::initWithData(NSData(file.data(), file.size()));
    const auto thumbnail = thumbnailOf(file, { 4096, 4096 });
    EXPECT_TRUE(samples && thumbnail);
    if (!samples || !thumbnail || samples->pixelsWide() != thumbnail->pixelsWide()
        || samples->pixelsHigh() != thumbnail->pixelsHigh())
        return { 1e9, 1 << 20 };
    const Profile source(cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size())));
    const Profile target(cmsCreate_sRGBProfile());
    const int colours = samples->samplesPerPixel() - (samples->hasAlpha() ? 1 : 0);
    const bool sixteen = samples->bitsPerSample() == 16;
    const cmsUInt32Number format = colours == 1 ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8)
        : colours == 4                         ? (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8)
                                               : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    cmsHTRANSFORM transform = cmsCreateTransform(source.get(), format, target.get(), TYPE_RGB_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
    EXPECT_NE(transform, nullptr);
    if (!transform)
        return { 1e9, 1 << 20 };
    const int wide = samples->pixelsWide();
    std::vector<std::uint8_t> converted(std::size_t(wide) * 3);
    long long sum = 0, count = 0;
    int most = 0;
    for (int y = 0; y < samples->pixelsHigh(); ++y) {
        cmsDoTransform(transform, samples->bitmapData() + y * samples->bytesPerRow(), converted.data(),
                       static_cast<cmsUInt32Number>(wide));
        const std::uint8_t* shown = thumbnail->bitmapData() + y * thumbnail->bytesPerRow();
        const int shownSamples = thumbnail->samplesPerPixel();
        for (int x = 0; x < wide; ++x)
            for (int c = 0; c < 3; ++c) {
                const int error = std::abs(int(shown[x * shownSamples + c]) - int(converted[std::size_t(x) * 3 + c]));
                sum += error;
                ++count;
                most = std::max(most, error);
            }
    }
    cmsDeleteTransform(transform);
    return { double(sum) / double(count), most };
}

Bytes webpWithProfile(const Bytes& simple, int width, int height, const Bytes& profile)
{
    // An extended file: VP8X announcing a profile, ICCP, then the simple
    // file's image chunk.
    Bytes out = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P' };
    const auto append32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(value >> (8 * i)));
    };
    const auto append24 = [&](std::uint32_t value) {
        for (int i = 0; i < 3; ++i)
            out.push_back(std::uint8_t(value >> (8 * i)));
    };
    out.insert(out.end(), { 'V', 'P', '8', 'X' });
    append32(10);
    out.insert(out.end(), { 0x20, 0, 0, 0 });
    append24(std::uint32_t(width - 1));
    append24(std::uint32_t(height - 1));
    out.insert(out.end(), { 'I', 'C', 'C', 'P' });
    append32(std::uint32_t(profile.size()));
    out.insert(out.end(), profile.begin(), profile.end());
    if (profile.size() & 1)
        out.push_back(0);
    out.insert(out.end(), simple.begin() + 12, simple.end());
    const auto size = std::uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = std::uint8_t(size >> (8 * i));
    return out;
}

constexpr int kWide = 40, kHigh = 30;

// The colourful picture through libheif's encoder, described as Display
// P3 by nclx (primaries 12, transfer 13), or by an ICC profile when given.
Bytes heifWithNclx(heif_compression_format compression, const Bytes& icc = {})
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    Bytes written;
    if (nclx && heif_context_get_encoder_for_format(context, compression, &encoder).code == heif_error_Ok
        && heif_image_create(kWide, kHigh, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, kWide, kHigh, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < kHigh; ++y)
            for (int x = 0; x < kWide; ++x)
                for (int s = 0; s < 3; ++s)
                    plane[y * stride + x * 3 + s] = std::uint8_t(colourful(x, y, s));
        heif_nclx_color_profile_set_color_primaries(nclx, 12);
        heif_nclx_color_profile_set_transfer_characteristics(nclx, 13);
        heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
        nclx->full_range_flag = 1;
        if (icc.empty())
            heif_image_set_nclx_color_profile(image, nclx);
        else
            heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
        heif_encoder_set_lossy_quality(encoder, 90);
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok)
            written = testing::bytesOfHEIFContext(context);
    }
    heif_nclx_color_profile_free(nclx);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return written;
}

// A file made by cjxl from a PNG (whose iCCP it keeps), with more of its
// options.
Bytes jpegXLOf(const Bytes& png, std::vector<std::string> options)
{
    std::vector<std::string> arguments = { "cjxl", "IN", "OUT" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    return testing::madeByTool(arguments, png, "in.png", "out.jxl");
}

// Display P3 as cjxl names it in a colour description: D65 white, P3
// primaries, sRGB's curve.
const std::string kP3Description = "color_space=RGB_D65_DCI_Rel_SRG";

struct ProfiledCase {
    const char* name;
    Bytes file;
    Bytes profile; // what the independent conversion reads the samples in
};

std::vector<ProfiledCase> profiledCases()
{
    std::vector<ProfiledCase> cases;
    const auto jpeg = [](Bytes profile, int components = 3, bool inverted = false) {
        testing::JPEGOptions o;
        o.width = kWide;
        o.height = kHigh;
        o.quality = 100;
        o.components = components;
        o.adobeInverted = inverted;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makeJPEG(o);
    };
    const auto png = [](Bytes profile, int colourType = 2) {
        testing::PNGOptions o;
        o.width = kWide;
        o.height = kHigh;
        o.colourType = colourType;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makePNG(o);
    };
    const auto tiff = [](Bytes profile, int bits) {
        testing::TIFFOptions o;
        o.width = kWide;
        o.height = kHigh;
        o.bitsPerSample = bits;
        o.iccProfile = std::move(profile);
        o.samples = bits == 16 ? colourful16 : colourful;
        return testing::makeTIFF(o);
    };
    const auto jp2 = [](Bytes profile, int components = 3) {
        testing::JP2Options o;
        o.width = kWide;
        o.height = kHigh;
        o.components = components;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makeJP2(o);
    };
    cases.push_back({ "P3 JPEG", jpeg(displayP3()), displayP3() });
    cases.push_back({ "P3 JPEG, profile in several segments", jpeg(displayP3(150000)), displayP3(150000) });
    cases.push_back({ "Adobe RGB JPEG", jpeg(adobeRGB()), adobeRGB() });
    cases.push_back({ "P3 PNG", png(displayP3()), displayP3() });
    cases.push_back({ "Adobe RGB PNG", png(adobeRGB()), adobeRGB() });
    cases.push_back({ "grey PNG, gamma 1.0 profile", png(greyGamma(1.0), 0), greyGamma(1.0) });
    cases.push_back({ "Adobe RGB TIFF", tiff(adobeRGB(), 8), adobeRGB() });
    cases.push_back({ "ProPhoto TIFF, 16 bits", tiff(proPhoto(), 16), proPhoto() });
    // CMYK: with its own profile (Ghostscript's PostScript CMYK, as a file
    // might carry any press profile), and without one, read through the
    // press profile the package uses; inverted as Adobe writes it too.
    const Bytes ownCMYK = fileBytes("/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    const Bytes pressCMYK = fileBytes("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    cases.push_back({ "CMYK JPEG with a profile", jpeg(ownCMYK, 4), ownCMYK });
    cases.push_back({ "inverted CMYK JPEG with a profile", jpeg(ownCMYK, 4, true), ownCMYK });
    cases.push_back({ "CMYK JPEG without a profile", jpeg({}, 4), pressCMYK });
    cases.push_back({ "inverted CMYK JPEG without a profile", jpeg({}, 4, true), pressCMYK });
    // Photoshop: CMYK stored inverted (255 no ink), with a profile of
    // resource 1039 and without; RGB with one.
    const auto psd = [](Bytes profile, int mode, int depth) {
        testing::PSDOptions o;
        o.width = kWide;
        o.height = kHigh;
        o.mode = mode;
        o.depth = depth;
        o.packBits = true;
        o.iccProfile = std::move(profile);
        const unsigned most = depth == 16 ? 65535 : 255;
        o.samples = [mode, depth, most](int x, int y, int s) {
            const unsigned value = depth == 16 ? colourful16(x, y, s) : colourful(x, y, s);
            return mode == 4 ? most - value : value;
        };
        return testing::makePSD(o);
    };
    cases.push_back({ "CMYK PSD with a profile", psd(ownCMYK, 4, 8), ownCMYK });
    cases.push_back({ "CMYK PSD without a profile", psd({}, 4, 8), pressCMYK });
    cases.push_back({ "16-bit CMYK PSD without a profile", psd({}, 4, 16), pressCMYK });
    cases.push_back({ "Adobe RGB PSD", psd(adobeRGB(), 3, 8), adobeRGB() });
    // HEIF with Display P3 as an ICC profile, AVIF with it as nclx
    // (libheif's HEVC encoder puts nclx in the coded picture only, where
    // libheif's decoder does not report it).
    cases.push_back({ "P3 HEIC, ICC profile", heifWithNclx(heif_compression_HEVC, displayP3()), displayP3() });
    cases.push_back({ "P3 AVIF, nclx", heifWithNclx(heif_compression_AV1), displayP3() });
    cases.push_back({ "P3 WebP", webpWithProfile(testing::makeWebP(kWide, kHigh, false, colourful), kWide, kHigh, displayP3()),
                      displayP3() });
    // JPEG XL with an ICC profile (lossless files keep their samples and
    // profile), and with an encoded description, lossless and lossy (XYB,
    // which the reader asks for in the described space).
    cases.push_back({ "P3 JPEG XL, ICC profile", jpegXLOf(png(displayP3()), { "-d", "0" }), displayP3() });
    cases.push_back({ "Adobe RGB JPEG XL, ICC profile", jpegXLOf(png(adobeRGB()), { "-d", "0" }), adobeRGB() });
    cases.push_back({ "P3 JPEG XL, encoded description", jpegXLOf(png({}), { "-d", "0", "-x", kP3Description }),
                      displayP3() });
    cases.push_back({ "lossy P3 JPEG XL, encoded description", jpegXLOf(png({}), { "-d", "1", "-x", kP3Description }),
                      displayP3() });
    cases.push_back({ "Rec. 2020 JPEG XL, 2.2 power encoded description",
                      jpegXLOf(png({}), { "-d", "0", "-x", "color_space=RGB_D65_202_Rel_g0.45455" }),
                      rgbProfile(kD65, { { 0.708, 0.292, 1 }, { 0.170, 0.797, 1 }, { 0.131, 0.046, 1 } }, 1 / 0.45455) });
    cases.push_back({ "grey JPEG XL, linear encoded description",
                      jpegXLOf(png({}, 0), { "-d", "0", "-x", "color_space=Gra_D65_Rel_Lin" }), greyGamma(1.0) });
    cases.push_back({ "P3 JP2", jp2(displayP3()), displayP3() });
    cases.push_back({ "grey JP2, gamma 1.0 profile", jp2(greyGamma(1.0), 1), greyGamma(1.0) });
    // gAMA and cHRM alone: Adobe RGB's primaries with a 1.8 power.
    testing::PNGOptions gamma;
    gamma.width = kWide;
    gamma.height = kHigh;
    gamma.fileGamma = 1 / 1.8;
    gamma.chromaticities = { 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06 };
    gamma.samples = colourful;
    cases.push_back({ "PNG with gAMA and cHRM only", testing::makePNG(gamma),
                      rgbProfile(kD65, { { 0.64, 0.33, 1 }, { 0.21, 0.71, 1 }, { 0.15, 0.06, 1 } }, 1.8) });
    return cases;
}

TEST(ColourThumbnails, MatchAnIndependentConversionToSRGB)
{
    for (const ProfiledCase& c : profiledCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        ASSERT_FALSE(c.profile.empty());
        const Errors errors = errorsAgainstLcms(c.file, c.profile);
        EXPECT_LE(errors.mean, 2.0);
        EXPECT_LE(errors.most, 6);
        const auto read = thumbnailOf(c.file, { 4096, 4096 });
        const auto referenced = thumbnailByReferenceOf(c.file, { 4096, 4096 });
        ASSERT_TRUE(read && referenced);
        ASSERT_EQ(read->bytesPerPlane(), referenced->bytesPerPlane());
        EXPECT_EQ(std::memcmp(read->bitmapData(), referenced->bitmapData(), std::size_t(read->bytesPerPlane())), 0);
        // RGB or grey samples taken as sRGB (or sRGB's grey) would be far off.
        const Profile profile(cmsOpenProfileFromMem(c.profile.data(), static_cast<cmsUInt32Number>(c.profile.size())));
        const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
        if (space != cmsSigCmykData) {
            EXPECT_GT(errorsAgainstLcms(c.file, space == cmsSigGrayData ? sRGBGrey() : sRGB()).most, 6);
        }
        const auto samples = NSBitmapImageRep::initWithData(NSData(c.file.data(), c.file.size()));
        ASSERT_TRUE(samples);
        // A CMYK file without a profile keeps none: the press profile is
        // only what its samples are read through.
        if (c.profile != fileBytes("/usr/share/color/icc/ghostscript/default_cmyk.icc")) {
            EXPECT_TRUE(samples->valueForProperty(NSImageColorSyncProfileData).isKindOf<NSData>());
        }
        ::testing::Test::RecordProperty(std::string(c.name) + " mean", std::to_string(errors.mean));
        ::testing::Test::RecordProperty(std::string(c.name) + " most", std::to_string(errors.most));
    }
}

// A Lab Photoshop file's thumbnail against lcms2's conversion of its Lab
// values (D50, relative colorimetric with black-point compensation) here.
TEST(ColourThumbnails, PhotoshopLabMatchesLcms)
{
    for (int depth : { 8, 16 }) {
        SCOPED_TRACE(depth);
        testing::PSDOptions o;
        o.width = kWide;
        o.height = kHigh;
        o.mode = 9;
        o.depth = depth;
        const double most = depth == 16 ? 65535 : 255, middle = depth == 16 ? 32768 : 128, unit = depth == 16 ? 256 : 1;
        // L over the whole range; a and b within ±60, where sRGB holds most colours.
        o.samples = [=](int x, int y, int s) {
            const double fraction = s == 0 ? (x + 1.0) / (kWide + 1) : (colourful(x, y, s) / 255.0 - 0.5) * 120 / 256;
            return unsigned(std::lround(s == 0 ? fraction * most : middle + fraction * 256 * unit));
        };
        const auto thumbnail = thumbnailOf(testing::makePSD(o), { 4096, 4096 });
        ASSERT_TRUE(thumbnail);
        ASSERT_EQ(thumbnail->pixelsWide(), kWide);
        const Profile lab(cmsCreateLab4Profile(nullptr)), target(cmsCreate_sRGBProfile());
        cmsHTRANSFORM transform = cmsCreateTransform(lab.get(), TYPE_Lab_DBL, target.get(), TYPE_RGB_8,
                                                     INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
        ASSERT_NE(transform, nullptr);
        int most8 = 0;
        for (int y = 0; y < kHigh; ++y)
            for (int x = 0; x < kWide; ++x) {
                const cmsCIELab in { o.samples(x, y, 0) * 100 / most, (o.samples(x, y, 1) - middle) / unit,
                                     (o.samples(x, y, 2) - middle) / unit };
                std::uint8_t rgb[3];
                cmsDoTransform(transform, &in, rgb, 1);
                const std::uint8_t* shown = thumbnail->bitmapData() + y * thumbnail->bytesPerRow() + x * thumbnail->samplesPerPixel();
                for (int c = 0; c < 3; ++c)
                    most8 = std::max(most8, std::abs(int(shown[c]) - int(rgb[c])));
            }
        cmsDeleteTransform(transform);
        EXPECT_LE(most8, 1);
    }
}

// Lossy JPEG XL holds XYB, which libjxl turns into whatever space it is
// asked for but an ICC profile's: the reader asks for the file's described
// space, or sRGB, and never takes linear light (libjxl's choice) for sRGB.
// The thumbnail is held to the source picture converted to sRGB here, within
// what the compression changes.
TEST(ColourThumbnails, LossyJPEGXLShowsTheSourceColours)
{
    struct Case {
        const char* name;
        Bytes profile; // the source PNG's
        int colourType;
        std::vector<std::string> options;
    };
    const std::vector<std::string> lossy = { "-d", "0.3" };
    const Case cases[] = {
        { "Adobe RGB, ICC profile", adobeRGB(), 2, lossy },
        { "P3, ICC profile", displayP3(), 2, lossy },
        { "grey, gamma 1.0 profile", greyGamma(1.0), 0, lossy },
        { "P3, encoded description", {}, 2, { "-d", "0.3", "-x", kP3Description } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PNGOptions o;
        o.width = kWide;
        o.height = kHigh;
        o.colourType = c.colourType;
        o.iccProfile = c.profile;
        o.samples = colourful;
        const Bytes file = jpegXLOf(testing::makePNG(o), c.options);
        ASSERT_FALSE(file.empty());
        const auto thumbnail = thumbnailOf(file, { 4096, 4096 });
        ASSERT_TRUE(thumbnail);
        ASSERT_EQ(thumbnail->pixelsWide(), kWide);
        ASSERT_EQ(thumbnail->pixelsHigh(), kHigh);
        const Bytes profileBytes = c.profile.empty() ? displayP3() : c.profile;
        const Profile source(cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size())));
        const Profile target(cmsCreate_sRGBProfile());
        const bool grey = c.colourType == 0;
        cmsHTRANSFORM transform = cmsCreateTransform(source.get(), grey ? TYPE_GRAY_8 : TYPE_RGB_8, target.get(),
                                                     TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_BLACKPOINTCOMPENSATION);
        ASSERT_NE(transform, nullptr);
        long long sum = 0, count = 0;
        for (int y = 0; y < kHigh; ++y)
            for (int x = 0; x < kWide; ++x) {
                std::uint8_t in[3], expected[3];
                for (int s = 0; s < 3; ++s)
                    in[s] = std::uint8_t(colourful(x, y, s));
                cmsDoTransform(transform, in, expected, 1);
                const std::uint8_t* shown = thumbnail->bitmapData() + y * thumbnail->bytesPerRow()
                    + x * thumbnail->samplesPerPixel();
                for (int s = 0; s < 3; ++s) {
                    sum += std::abs(int(shown[s]) - int(expected[s]));
                    ++count;
                }
            }
        cmsDeleteTransform(transform);
        // The compression moves samples by two or three levels; linear light
        // taken for sRGB, or P3 for sRGB, moves them by eight or more.
        const double mean = double(sum) / double(count);
        EXPECT_LE(mean, 5.0);
        ::testing::Test::RecordProperty(std::string("lossy JPEG XL ") + c.name + " mean", std::to_string(mean));
    }
}

// A thumbnail reduced by the box, for a file whose picture is flat patches:
// inside each patch, the thumbnail shows the patch's converted colour.
TEST(ColourThumbnails, ReducedThumbnailsConvertToo)
{
    const unsigned patches[][3] = { { 255, 0, 0 }, { 0, 200, 0 }, { 30, 60, 240 }, { 240, 200, 20 } };
    const auto patchOf = [&](int x, int y) { return patches[(x / 32) + 2 * (y / 32)]; };
    testing::TIFFOptions o;
    o.width = 64;
    o.height = 64;
    o.iccProfile = displayP3();
    o.samples = [&](int x, int y, int s) { return patchOf(x, y)[s]; };
    const Bytes file = testing::makeTIFF(o);
    const auto thumbnail = thumbnailOf(file, { 16, 16 });
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->pixelsWide(), 16);
    const Bytes p3 = displayP3();
    const Profile source(cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size())));
    const Profile target(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform = cmsCreateTransform(source.get(), TYPE_RGB_8, target.get(), TYPE_RGB_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
    ASSERT_NE(transform, nullptr);
    for (int patch = 0; patch < 4; ++patch) {
        const std::uint8_t in[3] = { std::uint8_t(patches[patch][0]), std::uint8_t(patches[patch][1]),
                                     std::uint8_t(patches[patch][2]) };
        std::uint8_t expected[3];
        cmsDoTransform(transform, in, expected, 1);
        const int x = (patch % 2) * 8 + 4, y = (patch / 2) * 8 + 4;
        const std::uint8_t* shown = thumbnail->bitmapData() + y * thumbnail->bytesPerRow() + x * thumbnail->samplesPerPixel();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(shown[c], expected[c], 2) << "patch " << patch << " sample " << c;
    }
    cmsDeleteTransform(transform);
}

// Files in sRGB, with the sRGB profile or with none: the same thumbnail,
// byte for byte, both drawn at their size and reduced.
TEST(ColourThumbnails, SRGBFilesAreNotConverted)
{
    struct Case {
        const char* name;
        Bytes withProfile, without;
    };
    const auto jpeg = [](Bytes profile) {
        testing::JPEGOptions o;
        o.width = 64;
        o.height = 48;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makeJPEG(o);
    };
    const auto png = [](Bytes profile) {
        testing::PNGOptions o;
        o.width = 64;
        o.height = 48;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makePNG(o);
    };
    const auto tiff = [](Bytes profile) {
        testing::TIFFOptions o;
        o.width = 64;
        o.height = 48;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makeTIFF(o);
    };
    const auto jp2 = [](Bytes profile) {
        testing::JP2Options o;
        o.width = 64;
        o.height = 48;
        o.iccProfile = std::move(profile);
        o.samples = colourful;
        return testing::makeJP2(o);
    };
    const Bytes webp = testing::makeWebP(64, 48, false, colourful);
    const Case cases[] = {
        { "JPEG", jpeg(sRGB()), jpeg({}) },
        { "PNG", png(sRGB()), png({}) },
        { "TIFF", tiff(sRGB()), tiff({}) },
        { "WebP", webpWithProfile(webp, 64, 48, sRGB()), webp },
        { "JPEG XL", jpegXLOf(png(sRGB()), { "-d", "0" }), jpegXLOf(png({}), { "-d", "0" }) },
        // BT.709's transfer is shown as sRGB's curve.
        { "JPEG XL, BT.709 description", jpegXLOf(png({}), { "-d", "0", "-x", "color_space=RGB_D65_SRG_Rel_709" }),
          jpegXLOf(png({}), { "-d", "0" }) },
        { "JPEG 2000", jp2(sRGB()), jp2({}) },
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.withProfile.empty() || c.without.empty()) << c.name;
        for (const NSSize box : { NSSize { 256, 256 }, NSSize { 16, 16 } }) {
            SCOPED_TRACE(std::string(c.name) + " box " + std::to_string(box.width));
            const auto a = thumbnailOf(c.withProfile, box);
            const auto b = thumbnailOf(c.without, box);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->bytesPerPlane(), b->bytesPerPlane());
            EXPECT_EQ(std::memcmp(a->bitmapData(), b->bitmapData(), std::size_t(a->bytesPerPlane())), 0);
        }
    }
}

// Export keeps the profile where the format holds it: read back, the file
// converts as the original did. The profile is made once: lcms stamps the
// second it was made into the header, so two makings may differ.
TEST(ColourExport, ProfilesTravelWithTheFile)
{
    const Bytes profileMade = adobeRGB();
    testing::JPEGOptions o;
    o.width = kWide;
    o.height = kHigh;
    o.quality = 100;
    o.iccProfile = profileMade;
    o.samples = colourful;
    const Bytes original = testing::makeJPEG(o);
    const NSImage image = NSImage::initWithData(NSData(original.data(), original.size()));
    struct Case {
        const char* name;
        NSBitmapImageFileType type;
    };
    const Case cases[] = {
        { "PNG", NSPNGFileType }, { "TIFF", NSTIFFFileType }, { "JPEG", NSJPEGFileType }, { "JPEG 2000", NSJPEG2000FileType },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NSData written = representationUsingType(image, c.type, 1.0f);
        ASSERT_TRUE(written);
        const auto back = NSBitmapImageRep::initWithData(written);
        ASSERT_TRUE(back);
        const id profile = back->valueForProperty(NSImageColorSyncProfileData);
        ASSERT_TRUE(profile.isKindOf<NSData>());
        const Bytes profileBytes(profile.as<NSData>()->span().begin(), profile.as<NSData>()->span().end());
        EXPECT_EQ(profileBytes, profileMade);
        const Bytes file(written.span().begin(), written.span().end());
        const Errors errors = errorsAgainstLcms(file, profileMade);
        EXPECT_LE(errors.mean, 2.0);
        EXPECT_LE(errors.most, 6);
    }
}

} // namespace
} // namespace welmo
