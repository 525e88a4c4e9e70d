// PICT pictures, kept as data. A picture starts with its size (2 bytes) and
// frame (top, left, bottom, right; signed 16-bit big-endian), then the
// version: 0x11 0x01 for version 1, or 0x00 0x11 0x02 0xFF for version 2.
// Files put a 512-byte header before it.

#include "documents_internal.hpp"

namespace welmo {

namespace {

int readSigned16(const std::uint8_t* p) { return std::int16_t(std::uint16_t(p[0] << 8 | p[1])); }

bool readFrame(std::span<const std::uint8_t> picture, NSRect& frame)
{
    if (picture.size() < 14)
        return false;
    const std::uint8_t* p = picture.data();
    const bool version1 = p[10] == 0x11 && p[11] == 0x01;
    const bool version2 = p[10] == 0x00 && p[11] == 0x11 && p[12] == 0x02 && p[13] == 0xFF;
    if (!version1 && !version2)
        return false;
    const int top = readSigned16(p + 2), left = readSigned16(p + 4);
    const int bottom = readSigned16(p + 6), right = readSigned16(p + 8);
    if (right <= left || bottom <= top)
        return false;
    frame = NSMakeRect(float(left), float(top), float(right - left), float(bottom - top));
    return true;
}

} // namespace

std::shared_ptr<NSPICTImageRep> NSPICTImageRep::initWithData(const NSData& data)
{
    if (data.isNil())
        return nullptr;
    NSRect frame;
    const auto bytes = data.span();
    if (!readFrame(bytes, frame) && !(bytes.size() > 512 && readFrame(bytes.subspan(512), frame)))
        return nullptr;
    auto representation = std::make_shared<NSPICTImageRep>(Token {});
    representation->m_data = data;
    representation->m_boundingBox = frame;
    representation->m_size = frame.size;
    representation->m_hasAlpha = true;
    representation->m_colorSpaceName = NSString(NSCalibratedRGBColorSpace);
    return representation;
}

} // namespace welmo
