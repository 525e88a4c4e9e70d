// Colour management on lcms2: profiles kept from files, and conversions of
// rows to sRGB, made once per profile and sample format and shared.

#include "colour.hpp"

#include "welmo/platform/foundation/file_access.hpp"

#include <lcms2.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>

namespace welmo::detail {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct ToneCurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using ToneCurve = std::unique_ptr<cmsToneCurve, ToneCurveFreer>;

// lcms2 reports a damaged profile through its log; the library prints nothing.
void silentLog(cmsContext, cmsUInt32Number, const char*) {}

void installSilentLog()
{
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(silentLog); });
}

cmsColorSpaceSignature signatureOf(ColourModel model)
{
    switch (model) {
    case ColourModel::Grey:
        return cmsSigGrayData;
    case ColourModel::RGB:
        return cmsSigRgbData;
    case ColourModel::CMYK:
        return cmsSigCmykData;
    }
    return cmsSigRgbData;
}

Profile openProfile(Bytes bytes, ColourModel model)
{
    if (bytes.empty() || bytes.size() > kMaxProfileBytes)
        return nullptr;
    installSilentLog();
    Profile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != signatureOf(model))
        return nullptr;
    return profile;
}

NSData bytesOfProfile(cmsHPROFILE profile)
{
    cmsUInt32Number length = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &length) || length == 0 || length > kMaxProfileBytes)
        return nullptr;
    std::vector<std::uint8_t> bytes(length);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &length))
        return nullptr;
    return NSData(bytes.data(), length);
}

cmsUInt32Number lcmsFormatOf(const RowFormat& format)
{
    const bool sixteen = format.bitsPerSample == 16;
    switch (format.model) {
    case ColourModel::Grey:
        return format.alpha ? (sixteen ? TYPE_GRAYA_16 : TYPE_GRAYA_8) : (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8);
    case ColourModel::RGB:
        return format.alpha ? (sixteen ? TYPE_RGBA_16 : TYPE_RGBA_8) : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    case ColourModel::CMYK:
        // lcms2 names no CMYK with alpha at 16 bits; it is built the same way.
        return format.alpha ? (sixteen ? (COLORSPACE_SH(PT_CMYK) | EXTRA_SH(1) | CHANNELS_SH(4) | BYTES_SH(2)) : TYPE_CMYKA_8)
                            : (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8);
    }
    return TYPE_RGB_8;
}

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

} // namespace

class ColourTransform {
public:
    std::unique_ptr<void, TransformDeleter> handle;
    bool alpha = false;
};

namespace {

// Conversions kept for profiles seen lately; a new profile pushes out the
// least recently used one.
constexpr std::size_t kKeptTransforms = 16;

struct KeptTransform {
    std::size_t hash = 0;
    NSData profile;
    cmsUInt32Number format = 0;
    std::shared_ptr<const ColourTransform> transform; // null: unusable
};

struct KeptVerdict {
    std::size_t hash = 0;
    NSData profile;
    ColourModel model = ColourModel::RGB;
    bool isSRGB = false;
};

struct ColourCache {
    std::mutex mutex;
    std::list<KeptTransform> transforms;
    std::list<KeptVerdict> verdicts;
};

ColourCache& colourCache()
{
    static ColourCache* cache = new ColourCache;
    return *cache;
}

std::size_t hashOf(const NSData& data) { return std::hash<std::string_view> {}(data.chars()); }

std::shared_ptr<const ColourTransform> makeTransform(const NSData& bytes, const RowFormat& format)
{
    const Profile source = openProfile(bytes.span(), format.model);
    if (!source)
        return nullptr;
    const Profile sRGB(cmsCreate_sRGBProfile());
    if (!sRGB)
        return nullptr;
    auto transform = std::make_shared<ColourTransform>();
    transform->alpha = format.alpha;
    cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION;
    if (format.alpha)
        flags |= cmsFLAGS_COPY_ALPHA;
    transform->handle.reset(cmsCreateTransform(source.get(), lcmsFormatOf(format), sRGB.get(), TYPE_RGBA_8,
                                               INTENT_RELATIVE_COLORIMETRIC, flags));
    if (!transform->handle)
        return nullptr;
    return transform;
}

// Whether converting samples of the profile to sRGB at 16 bits leaves every
// sample of a grid within half a level of 8 bits of where it was.
bool mapsAsSRGB(const NSData& bytes, ColourModel model)
{
    if (model == ColourModel::CMYK)
        return false;
    const Profile source = openProfile(bytes.span(), model);
    const Profile sRGB(cmsCreate_sRGBProfile());
    if (!source || !sRGB)
        return false;
    const std::unique_ptr<void, TransformDeleter> transform(
        cmsCreateTransform(source.get(), model == ColourModel::Grey ? TYPE_GRAY_16 : TYPE_RGB_16, sRGB.get(),
                           TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!transform)
        return false;
    constexpr int kSteps = 17;
    std::vector<std::uint16_t> in, out;
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < (model == ColourModel::Grey ? 1 : kSteps); ++g)
            for (int b = 0; b < (model == ColourModel::Grey ? 1 : kSteps); ++b) {
                const auto level = [](int step) { return std::uint16_t(std::min(65535, step * 65535 / (kSteps - 1))); };
                if (model == ColourModel::Grey) {
                    in.push_back(level(r));
                } else {
                    in.push_back(level(r));
                    in.push_back(level(g));
                    in.push_back(level(b));
                }
            }
    const std::size_t count = model == ColourModel::Grey ? in.size() : in.size() / 3;
    out.resize(count * 3);
    cmsDoTransform(transform.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(count));
    // Half a level of 8 bits, in 16-bit units (65535 / 255 / 2).
    constexpr int kHalfLevel = 128;
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            const int expected = model == ColourModel::Grey ? in[i] : in[i * 3 + c];
            if (std::abs(int(out[i * 3 + c]) - expected) > kHalfLevel)
                return false;
        }
    return true;
}

} // namespace

NSData usableProfile(Bytes profile, ColourModel model)
{
    if (!openProfile(profile, model))
        return nullptr;
    NSData bytes(profile);
    RowFormat format;
    format.model = model;
    if (!transformToSRGB(bytes, format))
        return nullptr;
    return bytes;
}

namespace {

bool validChromaticities(const Chromaticities& c)
{
    const double values[] = { c.whiteX, c.whiteY, c.redX, c.redY, c.greenX, c.greenY, c.blueX, c.blueY };
    for (const double value : values)
        if (!std::isfinite(value) || value < 0 || value > 1)
            return false;
    return c.whiteY > 0 && c.redY > 0 && c.greenY > 0 && c.blueY > 0;
}

NSData profileWithCurve(const Chromaticities& c, cmsToneCurve* curve, ColourModel model)
{
    if (!curve || !validChromaticities(c))
        return nullptr;
    const cmsCIExyY white { c.whiteX, c.whiteY, 1.0 };
    if (model == ColourModel::Grey) {
        const Profile grey(cmsCreateGrayProfile(&white, curve));
        return bytesOfProfile(grey.get());
    }
    const cmsCIExyYTRIPLE primaries { { c.redX, c.redY, 1.0 }, { c.greenX, c.greenY, 1.0 }, { c.blueX, c.blueY, 1.0 } };
    cmsToneCurve* curves[3] = { curve, curve, curve };
    const Profile rgb(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!rgb)
        return nullptr;
    NSData bytes = bytesOfProfile(rgb.get());
    // Primaries that make no invertible matrix give a profile that converts
    // nothing.
    RowFormat format;
    if (!bytes || !transformToSRGB(bytes, format))
        return nullptr;
    return bytes;
}

// sRGB's white (D65) and primaries.
constexpr Chromaticities kSRGBChromaticities { 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06 };

} // namespace

NSData profileWithGamma(double fileGamma, const std::optional<Chromaticities>& chromaticities, ColourModel model)
{
    if (!std::isfinite(fileGamma) || fileGamma < 0.01 || fileGamma > 100 || model == ColourModel::CMYK)
        return nullptr;
    installSilentLog();
    // The file gamma is the exponent that encoded the samples; decoding
    // raises them to its inverse.
    const ToneCurve curve(cmsBuildGamma(nullptr, 1.0 / fileGamma));
    return profileWithCurve(chromaticities.value_or(kSRGBChromaticities), curve.get(), model);
}

NSData profileWithPrimaries(const Chromaticities& chromaticities, TransferCurve curve, double exponent)
{
    installSilentLog();
    // sRGB's curve as lcms2's parametric type 4: a power of 2.4 above a
    // straight segment.
    const double sRGBParameters[] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    ToneCurve toneCurve;
    switch (curve) {
    case TransferCurve::sRGB:
        toneCurve.reset(cmsBuildParametricToneCurve(nullptr, 4, sRGBParameters));
        break;
    case TransferCurve::Linear:
        toneCurve.reset(cmsBuildGamma(nullptr, 1.0));
        break;
    case TransferCurve::Power:
        if (!std::isfinite(exponent) || exponent < 0.1 || exponent > 10)
            return nullptr;
        toneCurve.reset(cmsBuildGamma(nullptr, exponent));
        break;
    }
    return profileWithCurve(chromaticities, toneCurve.get(), ColourModel::RGB);
}

NSData sRGBProfile()
{
    static const NSData profile = [] {
        installSilentLog();
        const Profile sRGB(cmsCreate_sRGBProfile());
        return bytesOfProfile(sRGB.get());
    }();
    return profile;
}

bool isSRGBProfile(const NSData& profile, ColourModel model)
{
    if (!profile)
        return true;
    const std::size_t hash = hashOf(profile);
    ColourCache& cache = colourCache();
    {
        const std::lock_guard lock(cache.mutex);
        for (const KeptVerdict& kept : cache.verdicts)
            if (kept.hash == hash && kept.model == model && kept.profile == profile)
                return kept.isSRGB;
    }
    const bool isSRGB = mapsAsSRGB(profile, model);
    const std::lock_guard lock(cache.mutex);
    cache.verdicts.push_front({ hash, profile, model, isSRGB });
    if (cache.verdicts.size() > kKeptTransforms)
        cache.verdicts.pop_back();
    return isSRGB;
}

std::shared_ptr<const ColourTransform> transformToSRGB(const NSData& profile, const RowFormat& format)
{
    if (!profile || profile.length() > kMaxProfileBytes)
        return nullptr;
    const std::size_t hash = hashOf(profile);
    const cmsUInt32Number lcmsFormat = lcmsFormatOf(format);
    ColourCache& cache = colourCache();
    {
        const std::lock_guard lock(cache.mutex);
        for (auto it = cache.transforms.begin(); it != cache.transforms.end(); ++it)
            if (it->hash == hash && it->format == lcmsFormat && it->profile == profile) {
                cache.transforms.splice(cache.transforms.begin(), cache.transforms, it);
                return it->transform;
            }
    }
    auto transform = makeTransform(profile, format);
    const std::lock_guard lock(cache.mutex);
    cache.transforms.push_front({ hash, profile, lcmsFormat, transform });
    if (cache.transforms.size() > kKeptTransforms)
        cache.transforms.pop_back();
    return transform;
}

void convertRow(const ColourTransform& transform, const void* source, std::uint8_t* rgba, std::size_t count)
{
    cmsDoTransform(transform.handle.get(), source, rgba, static_cast<cmsUInt32Number>(count));
    if (transform.alpha)
        return;
    for (std::size_t i = 0; i < count; ++i)
        rgba[i * 4 + 3] = 255;
}

namespace {

// The profile a bitmap's samples are converted from, or nil when they are
// taken as they are.
NSData conversionProfileOf(const NSBitmapImageRep& bitmap, ColourModel model)
{
    NSData profile = BitmapAccess::profileOf(bitmap);
    if (model == ColourModel::CMYK && !profile)
        profile = defaultCMYKProfile();
    if (!profile || isSRGBProfile(profile, model))
        return nullptr;
    return profile;
}

RowFormat conversionFormatOf(const NSBitmapImageRep& bitmap, ColourModel model)
{
    RowFormat format;
    format.model = model;
    format.alpha = bitmap.hasAlpha();
    format.bitsPerSample = bitmap.bitsPerSample() == 16 ? 16 : 8;
    format.unpremultiplied = true;
    return format;
}

} // namespace

NSData profileForWriting(const NSBitmapImageRep& bitmap, ColourModel writtenModel)
{
    const NSData& profile = BitmapAccess::profileOf(bitmap);
    if (!profile)
        return nullptr;
    return usableProfile(profile.span(), writtenModel);
}

bool isMatrixShaperProfile(const NSData& profile, ColourModel model)
{
    const Profile opened = openProfile(profile.span(), model);
    return opened && cmsIsMatrixShaper(opened.get());
}

bool DeviceRowSource::needsConversion(const NSBitmapImageRep& bitmap)
{
    const ColourModel model = colourModelOf(bitmap.colorSpaceName().view());
    const NSData profile = conversionProfileOf(bitmap, model);
    return profile && transformToSRGB(profile, conversionFormatOf(bitmap, model));
}

DeviceRowSource::DeviceRowSource(const NSBitmapImageRep& bitmap)
    : m_wide(std::size_t(std::max(0, bitmap.pixelsWide())))
{
    const ColourModel model = colourModelOf(bitmap.colorSpaceName().view());
    if (const NSData profile = conversionProfileOf(bitmap, model)) {
        const RowFormat format = conversionFormatOf(bitmap, model);
        m_transform = transformToSRGB(profile, format);
        if (m_transform) {
            m_rows.emplace(bitmap, format);
            m_out.resize(m_wide * 4);
            return;
        }
    }
    m_rows.emplace(bitmap, RowFormat { ColourModel::RGB, true, 8, false });
}

const std::uint8_t* DeviceRowSource::row(int y)
{
    const std::uint8_t* source = m_rows->row(y);
    if (!m_transform)
        return source;
    convertRow(*m_transform, source, m_out.data(), m_wide);
    premultiplyRow8(m_out.data(), m_wide, 4);
    return m_out.data();
}

namespace {

// Press profiles of packages the helper depends on, best first:
// Ghostscript's (libgs-common) are characterisations of US web coated
// (SWOP) printing.
constexpr const char* kCMYKProfilePaths[] = {
    "/usr/share/color/icc/ghostscript/default_cmyk.icc",
    "/usr/share/color/icc/ghostscript/ps_cmyk.icc",
};

NSData readProfileFile(const char* path)
{
    const int fd = openForReading(path);
    if (fd < 0)
        return nullptr;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk;
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
        if (bytes.size() > kMaxProfileBytes)
            break;
    }
    ::close(fd);
    return bytes.empty() ? NSData() : NSData(bytes.data(), bytes.size());
}

// The bytes of each press profile the system has, read once. Checking them
// (lcms2 builds a transform to do so) waits for the first CMYK picture.
const std::vector<NSData>& pressProfileFiles()
{
    static const std::vector<NSData> files = [] {
        std::vector<NSData> found;
        for (const char* path : kCMYKProfilePaths)
            if (NSData bytes = readProfileFile(path))
                found.push_back(std::move(bytes));
        return found;
    }();
    return files;
}

} // namespace

NSData defaultCMYKProfile()
{
    static const NSData profile = [] {
        for (const NSData& bytes : pressProfileFiles())
            if (NSData usable = usableProfile(bytes.span(), ColourModel::CMYK))
                return usable;
        return NSData {};
    }();
    return profile;
}

} // namespace welmo::detail

namespace welmo {

void preloadColourProfiles()
{
    (void)detail::pressProfileFiles();
}

} // namespace welmo
