#include "welmo/platform/graphics/image_rep.hpp"

#include "codecs/codecs.hpp"
#include "pixels.hpp"

#include "welmo/platform/foundation/bulk_memory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace welmo {

namespace {

// The one constant of a known colour space name, or an empty view.
std::u16string_view canonicalColorSpace(std::u16string_view name)
{
    for (std::u16string_view known :
         { NSCalibratedWhiteColorSpace, NSCalibratedBlackColorSpace, NSCalibratedRGBColorSpace,
           NSDeviceWhiteColorSpace, NSDeviceBlackColorSpace, NSDeviceRGBColorSpace, NSDeviceCMYKColorSpace })
        if (name == known)
            return known;
    return {};
}

std::shared_ptr<std::uint8_t> allocateZeroed(std::uint64_t size)
{
    BulkBuffer buffer = BulkBuffer::allocate(static_cast<std::size_t>(size));
    if (!buffer)
        return nullptr;
    // Mapped blocks come zeroed from the kernel; small ones from malloc do not.
    if (buffer.size() < BulkBuffer::kHugeBlockSize)
        std::memset(buffer.data(), 0, buffer.size());
    return std::move(buffer).share();
}

} // namespace

namespace detail {

bool BitmapLayout::complete()
{
    colorSpaceName = canonicalColorSpace(colorSpaceName);
    if (colorSpaceName.empty() || pixelsWide <= 0 || pixelsHigh <= 0)
        return false;
    if (bitsPerSample != 1 && bitsPerSample != 2 && bitsPerSample != 4 && bitsPerSample != 8 && bitsPerSample != 16)
        return false;
    const int colours = colourSamplesOf(colourModelOf(colorSpaceName));
    if (samplesPerPixel != colours + (hasAlpha ? 1 : 0))
        return false;
    if (std::uint64_t(pixelsWide) * std::uint64_t(pixelsHigh) > kMaxBitmapPixels)
        return refuseSize(std::uint64_t(pixelsWide), std::uint64_t(pixelsHigh));
    const int smallest = isPlanar ? bitsPerSample : bitsPerSample * samplesPerPixel;
    if (bitsPerPixel == 0)
        bitsPerPixel = smallest;
    if (isPlanar ? bitsPerPixel != bitsPerSample : bitsPerPixel < smallest)
        return false;
    if (bitsPerPixel != smallest && (bitsPerPixel % 8 != 0 || bitsPerPixel > 128))
        return false;
    const std::uint64_t shortestRow = (std::uint64_t(pixelsWide) * std::uint64_t(bitsPerPixel) + 7) / 8;
    if (bytesPerRow == 0)
        bytesPerRow = static_cast<std::ptrdiff_t>(shortestRow);
    if (bytesPerRow < 0 || std::uint64_t(bytesPerRow) < shortestRow)
        return false;
    // 16-bit samples are read as aligned std::uint16_t.
    if (bitsPerSample == 16 && bytesPerRow % 2 != 0)
        return false;
    if (horizontalDPI <= 0 || !std::isfinite(horizontalDPI))
        horizontalDPI = 72;
    if (verticalDPI <= 0 || !std::isfinite(verticalDPI))
        verticalDPI = 72;
    return bufferBytes() <= kMaxBitmapBytes || refuseSize(std::uint64_t(pixelsWide), std::uint64_t(pixelsHigh));
}

std::uint64_t BitmapLayout::bufferBytes() const
{
    const std::uint64_t planes = isPlanar ? std::uint64_t(samplesPerPixel) : 1;
    return std::uint64_t(bytesPerRow) * std::uint64_t(pixelsHigh) * planes;
}

NSSize BitmapLayout::sizeInPoints() const
{
    return { static_cast<float>(pixelsWide * 72.0 / horizontalDPI), static_cast<float>(pixelsHigh * 72.0 / verticalDPI) };
}

BitmapLayout BitmapAccess::layoutOf(const NSBitmapImageRep& bitmap)
{
    BitmapLayout layout;
    layout.pixelsWide = bitmap.pixelsWide();
    layout.pixelsHigh = bitmap.pixelsHigh();
    layout.bitsPerSample = bitmap.bitsPerSample();
    layout.samplesPerPixel = bitmap.samplesPerPixel();
    layout.hasAlpha = bitmap.hasAlpha();
    layout.isPlanar = bitmap.isPlanar();
    layout.colorSpaceName = canonicalColorSpace(bitmap.colorSpaceName().view());
    layout.bytesPerRow = bitmap.bytesPerRow();
    layout.bitsPerPixel = bitmap.bitsPerPixel();
    const NSSize size = bitmap.size();
    layout.horizontalDPI = size.width > 0 ? bitmap.pixelsWide() * 72.0 / size.width : 72;
    layout.verticalDPI = size.height > 0 ? bitmap.pixelsHigh() * 72.0 / size.height : 72;
    return layout;
}

} // namespace detail

std::shared_ptr<NSBitmapImageRep> NSBitmapImageRep::withLayout(const detail::BitmapLayout& layout, bool allocate)
{
    auto bitmap = std::make_shared<NSBitmapImageRep>(Token {});
    bitmap->m_pixelsWide = layout.pixelsWide;
    bitmap->m_pixelsHigh = layout.pixelsHigh;
    bitmap->m_bitsPerSample = layout.bitsPerSample;
    bitmap->m_samplesPerPixel = layout.samplesPerPixel;
    bitmap->m_hasAlpha = layout.hasAlpha;
    bitmap->m_isPlanar = layout.isPlanar;
    bitmap->m_colorSpaceName = NSString(layout.colorSpaceName);
    bitmap->m_bytesPerRow = layout.bytesPerRow;
    bitmap->m_bitsPerPixel = layout.bitsPerPixel;
    bitmap->m_size = layout.sizeInPoints();
    bitmap->m_rowsDecoded = layout.pixelsHigh;
    if (allocate) {
        auto storage = allocateZeroed(layout.bufferBytes());
        if (!storage)
            return nullptr;
        bitmap->adoptPixels(std::move(storage));
    }
    return bitmap;
}

void NSBitmapImageRep::adoptPixels(std::shared_ptr<std::uint8_t> storage) const
{
    m_storage = std::move(storage);
    m_planes.fill(nullptr);
    if (!m_storage)
        return;
    for (int plane = 0; plane < numberOfPlanes(); ++plane)
        m_planes[plane] = m_storage.get() + plane * bytesPerPlane();
}

std::shared_ptr<NSBitmapImageRep>
NSBitmapImageRep::initWithBitmapDataPlanes(std::uint8_t* const* planes, int pixelsWide, int pixelsHigh,
                                           int bitsPerSample, int samplesPerPixel, bool hasAlpha, bool isPlanar,
                                           std::u16string_view colorSpaceName, std::ptrdiff_t bytesPerRow,
                                           int bitsPerPixel)
{
    detail::BitmapLayout layout;
    layout.pixelsWide = pixelsWide;
    layout.pixelsHigh = pixelsHigh;
    layout.bitsPerSample = bitsPerSample;
    layout.samplesPerPixel = samplesPerPixel;
    layout.hasAlpha = hasAlpha;
    layout.isPlanar = isPlanar;
    layout.colorSpaceName = colorSpaceName;
    layout.bytesPerRow = bytesPerRow;
    layout.bitsPerPixel = bitsPerPixel;
    if (!layout.complete())
        return nullptr;
    const bool owned = !planes || !planes[0];
    auto bitmap = withLayout(layout, owned);
    if (!bitmap || owned)
        return bitmap;
    const int count = bitmap->numberOfPlanes();
    for (int plane = 0; plane < count; ++plane) {
        if (!planes[plane])
            return nullptr;
        bitmap->m_planes[plane] = planes[plane];
    }
    return bitmap;
}

std::vector<std::shared_ptr<NSBitmapImageRep>> NSBitmapImageRep::imageRepsWithData(const NSData& data)
{
    if (data.isNil())
        return {};
    const detail::Codec* codec = detail::codecFor(data.span(), {});
    if (!codec)
        return {};
    return codec->read(data.span(), detail::ReadMode::Pixels, -1);
}

std::shared_ptr<NSBitmapImageRep> NSBitmapImageRep::initWithData(const NSData& data)
{
    if (data.isNil())
        return nullptr;
    const detail::Codec* codec = detail::codecFor(data.span(), {});
    if (!codec)
        return nullptr;
    auto bitmaps = codec->read(data.span(), detail::ReadMode::Pixels, 0);
    return bitmaps.empty() ? nullptr : bitmaps.front();
}

void NSBitmapImageRep::decodePending() const
{
    const auto pending = std::move(m_pending);
    m_pending.reset();
    const auto decoded = pending->codec->read(pending->bytes.span(), detail::ReadMode::Pixels, pending->page);
    if (!decoded.empty() && decoded.front()) {
        const NSBitmapImageRep& page = *decoded.front();
        detail::BitmapLayout found = detail::BitmapAccess::layoutOf(page);
        detail::BitmapLayout promised = detail::BitmapAccess::layoutOf(*this);
        found.horizontalDPI = promised.horizontalDPI;
        found.verticalDPI = promised.verticalDPI;
        if (found == promised && page.m_storage) {
            adoptPixels(page.m_storage);
            m_rowsDecoded = page.m_rowsDecoded;
            // Some files describe their colour only inside the coded picture.
            if (m_colorSyncProfileData.isNil())
                m_colorSyncProfileData = page.m_colorSyncProfileData;
            return;
        }
    }
    adoptPixels(allocateZeroed(detail::BitmapAccess::layoutOf(*this).bufferBytes()));
    m_rowsDecoded = 0;
}

int NSBitmapImageRep::rowsDecoded() const
{
    if (m_pending)
        decodePending();
    return m_rowsDecoded;
}

bool NSBitmapImageRep::holdsPicture() const
{
    if (m_pending && m_pending->codec && m_pending->codec->holdsPicture)
        if (const std::optional<bool> holds = m_pending->codec->holdsPicture(m_pending->bytes.span(), m_pending->page))
            return *holds;
    return rowsDecoded() > 0;
}

std::uint8_t* NSBitmapImageRep::bitmapData() const
{
    if (m_pending)
        decodePending();
    return m_planes[0];
}

void NSBitmapImageRep::getBitmapDataPlanes(std::uint8_t* planes[kMaxPlanes]) const
{
    if (m_pending)
        decodePending();
    for (int plane = 0; plane < kMaxPlanes; ++plane)
        planes[plane] = m_planes[plane];
}

id NSBitmapImageRep::valueForProperty(std::u16string_view property) const
{
    if (property == NSImageColorSyncProfileData)
        return m_colorSyncProfileData;
    return nullptr;
}

void NSBitmapImageRep::setProperty(std::u16string_view property, const id& value)
{
    if (property != NSImageColorSyncProfileData)
        return;
    if (value.isNil())
        m_colorSyncProfileData = nullptr;
    else if (const NSData* data = value.as<NSData>())
        m_colorSyncProfileData = *data;
}

std::shared_ptr<NSBitmapImageRep> NSBitmapImageRep::copy() const
{
    if (m_pending)
        decodePending();
    detail::BitmapLayout layout = detail::BitmapAccess::layoutOf(*this);
    auto other = withLayout(layout, true);
    if (!other)
        return nullptr;
    other->m_colorSpaceName = m_colorSpaceName;
    other->m_size = m_size;
    other->m_rowsDecoded = m_rowsDecoded;
    other->m_colorSyncProfileData = m_colorSyncProfileData;
    if (!m_planes[0])
        return other;
    for (int plane = 0; plane < numberOfPlanes(); ++plane)
        std::memcpy(other->m_planes[plane], m_planes[plane], static_cast<std::size_t>(bytesPerPlane()));
    return other;
}

NSData NSBitmapImageRep::representationUsingType(NSBitmapImageFileType type, const NSDictionary& properties) const
{
    if (!bitmapData())
        return nullptr;
    const id factorObject = properties.objectForKey(NSImageCompressionFactor);
    const NSNumber* factorNumber = factorObject.as<NSNumber>();
    const auto factor = [&](float fallback) {
        const float value = factorNumber ? factorNumber->floatValue() : fallback;
        return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : fallback;
    };
    switch (type) {
    case NSTIFFFileType:
        return TIFFRepresentation();
    case NSBMPFileType:
        return detail::writeBMP(*this);
    case NSGIFFileType:
        return detail::writeGIF(*this);
    case NSJPEGFileType:
        return detail::writeJPEG(*this, factor(0.9f));
    case NSPNGFileType: {
        const NSNumber* level = properties.objectForKey(WelmoPNGCompressionLevel).as<NSNumber>();
        return detail::writePNG(*this, level ? std::clamp(level->intValue(), 0, 9) : -1);
    }
    case NSJPEG2000FileType:
        return detail::writeJPEG2000(*this, factor(1.0f));
    }
    return nullptr;
}

NSData NSBitmapImageRep::TIFFRepresentation() const
{
    return TIFFRepresentationUsingCompression(NSTIFFCompressionNone, 0);
}

NSData NSBitmapImageRep::TIFFRepresentationUsingCompression(NSTIFFCompression compression, float factor) const
{
    if (!bitmapData())
        return nullptr;
    const NSBitmapImageRep* pages[] = { this };
    return detail::writeTIFF(pages, compression, factor);
}

std::shared_ptr<NSCachedImageRep> NSCachedImageRep::initWithSize(NSSize size, int pixelsWide, int pixelsHigh)
{
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
        return nullptr;
    const double wide = pixelsWide > 0 ? pixelsWide : std::ceil(size.width);
    const double high = pixelsHigh > 0 ? pixelsHigh : std::ceil(size.height);
    if (wide * high > double(kMaxBitmapPixels) || wide * high * 4 > double(kMaxBitmapBytes))
        return nullptr;
    auto cache = std::make_shared<NSCachedImageRep>(Token {});
    cache->m_size = size;
    cache->m_pixelsWide = static_cast<int>(wide);
    cache->m_pixelsHigh = static_cast<int>(high);
    cache->m_bitsPerSample = 8;
    cache->m_hasAlpha = true;
    cache->m_colorSpaceName = NSString(NSDeviceRGBColorSpace);
    cache->m_storage = allocateZeroed(std::uint64_t(cache->m_pixelsWide) * std::uint64_t(cache->m_pixelsHigh) * 4);
    if (!cache->m_storage)
        return nullptr;
    return cache;
}

} // namespace welmo
