#include "codecs.hpp"

#include <algorithm>
#include <cstring>

namespace welmo::detail {

namespace {

constexpr std::u16string_view kTIFFExtensions[] = { u"tiff", u"tif" };
constexpr std::u16string_view kTIFFTypes[] = { u"'TIFF'" };
constexpr std::u16string_view kJPEGExtensions[] = { u"jpg", u"jpeg" };
constexpr std::u16string_view kJPEGTypes[] = { u"'JPEG'" };
constexpr std::u16string_view kPNGExtensions[] = { u"png" };
constexpr std::u16string_view kPNGTypes[] = { u"'PNGf'" };
constexpr std::u16string_view kGIFExtensions[] = { u"gif" };
constexpr std::u16string_view kGIFTypes[] = { u"'GIFf'" };
constexpr std::u16string_view kBMPExtensions[] = { u"bmp", u"dib" };
constexpr std::u16string_view kBMPTypes[] = { u"'BMP '", u"'BMPf'" };
constexpr std::u16string_view kWebPExtensions[] = { u"webp" };
constexpr std::u16string_view kJPEG2000Extensions[] = { u"jp2", u"j2k", u"jpf", u"jpx", u"j2c" };
constexpr std::u16string_view kJPEG2000Types[] = { u"'jp2 '" };
constexpr std::u16string_view kHEIFExtensions[] = { u"heic", u"heif", u"hif" };
constexpr std::u16string_view kAVIFExtensions[] = { u"avif" };
constexpr std::u16string_view kJPEGXLExtensions[] = { u"jxl" };
constexpr std::u16string_view kPSDExtensions[] = { u"psd", u"psb" };
constexpr std::u16string_view kPSDTypes[] = { u"'8BPS'" };
constexpr std::u16string_view kSGIExtensions[] = { u"sgi", u"rgb", u"rgba", u"bw" };
constexpr std::u16string_view kSGITypes[] = { u"'.SGI'" };
constexpr std::u16string_view kTGAExtensions[] = { u"tga", u"tpic", u"icb", u"vda", u"vst" };
constexpr std::u16string_view kTGATypes[] = { u"'TPIC'" };
// What LibRaw opens, by the extensions cameras give their files.
constexpr std::u16string_view kRAWExtensions[] = {
    u"dng", u"cr2", u"cr3", u"crw", u"nef", u"nrw", u"arw", u"sr2", u"srf", u"raf", u"orf", u"rw2", u"rwl",
    u"pef", u"srw", u"3fr", u"fff", u"erf", u"iiq", u"kdc", u"dcr", u"k25", u"mrw", u"mos", u"mef", u"x3f", u"raw",
};
constexpr std::u16string_view kEXRExtensions[] = { u"exr" };
constexpr std::u16string_view kMacPaintExtensions[] = { u"pntg", u"mac" };
constexpr std::u16string_view kMacPaintTypes[] = { u"'PNTG'" };
// Icons, netpbm, QOI and X bitmaps.
constexpr std::u16string_view kICOExtensions[] = { u"ico", u"cur" };
constexpr std::u16string_view kICOTypes[] = { u"'ICO '" };
constexpr std::u16string_view kICNSExtensions[] = { u"icns" };
constexpr std::u16string_view kICNSTypes[] = { u"'icns'" };
constexpr std::u16string_view kPNMExtensions[] = { u"pbm", u"pgm", u"ppm", u"pnm", u"pam" };
constexpr std::u16string_view kQOIExtensions[] = { u"qoi" };
constexpr std::u16string_view kXBMExtensions[] = { u"xbm" };
constexpr std::u16string_view kXPMExtensions[] = { u"xpm" };
constexpr std::u16string_view kHDRExtensions[] = { u"hdr", u"pic" };

constexpr Codec kCodecs[] = {
    // Camera RAW files are mostly TIFF files underneath: before TIFF.
    { u"Camera RAW", kRAWExtensions, {}, sniffRAW, readRAW, readReducedRAW, rawHoldsPicture },
    { u"TIFF", kTIFFExtensions, kTIFFTypes, sniffTIFF, readTIFF, readReducedTIFF, tiffHoldsPicture },
    { u"JPEG", kJPEGExtensions, kJPEGTypes, sniffJPEG, readJPEG, readReducedJPEG, jpegHoldsPicture },
    { u"PNG", kPNGExtensions, kPNGTypes, sniffPNG, readPNG, readReducedPNG, pngHoldsPicture },
    { u"GIF", kGIFExtensions, kGIFTypes, sniffGIF, readGIF, readReducedGIF, gifHoldsPicture },
    { u"BMP", kBMPExtensions, kBMPTypes, sniffBMP, readBMP, nullptr, nullptr },
    { u"WebP", kWebPExtensions, {}, sniffWebP, readWebP, readReducedWebP, webpHoldsPicture },
    { u"JPEG 2000", kJPEG2000Extensions, kJPEG2000Types, sniffJPEG2000, readJPEG2000, nullptr, nullptr },
    { u"HEIF", kHEIFExtensions, {}, sniffHEIF, readHEIF, nullptr, nullptr },
    { u"AVIF", kAVIFExtensions, {}, sniffAVIF, readHEIF, nullptr, nullptr },
    { u"JPEG XL", kJPEGXLExtensions, {}, sniffJPEGXL, readJPEGXL, nullptr, nullptr },
    { u"Photoshop", kPSDExtensions, kPSDTypes, sniffPSD, readPSD, nullptr, nullptr },
    { u"SGI", kSGIExtensions, kSGITypes, sniffSGI, readSGI, nullptr, nullptr },
    { u"Radiance HDR", kHDRExtensions, {}, sniffHDR, readHDR, nullptr, nullptr },
    // Icons, netpbm, QOI and X bitmaps.
    { u"ICO", kICOExtensions, kICOTypes, sniffICO, readICO, nullptr, nullptr },
    { u"ICNS", kICNSExtensions, kICNSTypes, sniffICNS, readICNS, nullptr, nullptr },
    { u"netpbm", kPNMExtensions, {}, sniffPNM, readPNM, nullptr, nullptr },
    { u"QOI", kQOIExtensions, {}, sniffQOI, readQOI, nullptr, nullptr },
    { u"XBM", kXBMExtensions, {}, sniffXBM, readXBM, nullptr, nullptr },
    { u"XPM", kXPMExtensions, {}, sniffXPM, readXPM, nullptr, nullptr },
    { u"OpenEXR", kEXRExtensions, {}, sniffEXR, readEXR, readReducedEXR, exrHoldsPicture },
    // Formats without a signature of their own, known by their structure: last.
    { u"TGA", kTGAExtensions, kTGATypes, sniffTGA, readTGA, nullptr, nullptr },
    { u"MacPaint", kMacPaintExtensions, kMacPaintTypes, sniffMacPaint, readMacPaint, nullptr, nullptr },
};

bool equalIgnoringASCIICase(std::u16string_view a, std::u16string_view b)
{
    return std::ranges::equal(a, b, [](char16_t x, char16_t y) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

std::span<const Codec> codecs() { return kCodecs; }

SizeRefusal& lastSizeRefusal()
{
    thread_local SizeRefusal refusal;
    return refusal;
}

bool refuseSize(std::uint64_t pixelsWide, std::uint64_t pixelsHigh)
{
    lastSizeRefusal() = { true, pixelsWide, pixelsHigh };
    return false;
}

const Codec* codecFor(Bytes bytes, std::u16string_view extension)
{
    for (const Codec& codec : kCodecs)
        if (codec.sniff(bytes))
            return &codec;
    if (extension.empty())
        return nullptr;
    for (const Codec& codec : kCodecs)
        for (std::u16string_view known : codec.extensions)
            if (equalIgnoringASCIICase(known, extension))
                return &codec;
    return nullptr;
}

void ByteSink::reserve(std::size_t capacity)
{
    if (capacity <= m_capacity || m_failed)
        return;
    BulkBuffer bytes = BulkBuffer::allocate(capacity);
    if (!bytes) {
        m_failed = true;
        return;
    }
    if (m_size)
        std::memcpy(bytes.data(), m_bytes.data(), m_size);
    m_bytes = std::move(bytes);
    m_capacity = capacity;
}

void ByteSink::write(const void* bytes, std::size_t length)
{
    if (m_failed)
        return;
    const std::size_t end = m_position + length;
    if (end > m_capacity)
        reserve(std::max({ end, m_capacity * 2, std::size_t(4096) }));
    if (m_failed)
        return;
    if (m_position > m_size)
        std::memset(m_bytes.data() + m_size, 0, m_position - m_size);
    std::memcpy(m_bytes.data() + m_position, bytes, length);
    m_position = end;
    m_size = std::max(m_size, end);
}

std::size_t ByteSink::read(void* bytes, std::size_t length)
{
    if (m_failed || m_position >= m_size)
        return 0;
    const std::size_t count = std::min(length, m_size - m_position);
    std::memcpy(bytes, m_bytes.data() + m_position, count);
    m_position += count;
    return count;
}

NSData ByteSink::take()
{
    if (m_failed)
        return nullptr;
    // The sink's own buffer becomes the data, without a copy.
    const std::size_t size = m_size;
    m_capacity = m_size = m_position = 0;
    if (!m_bytes)
        return NSData(nullptr, 0);
    return NSData::withBulkBytes(std::move(m_bytes), size);
}

} // namespace welmo::detail
