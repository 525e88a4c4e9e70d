#include "jpeg_structure.hpp"

#include <algorithm>
#include <cstring>

namespace welmo::detail {

namespace {

constexpr std::uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDNL = 0xDC, kDRI = 0xDD;
constexpr std::uint8_t kFirstRestart = 0xD0, kLastRestart = 0xD7;

bool isRestart(std::uint8_t marker) { return marker >= kFirstRestart && marker <= kLastRestart; }

// SOF0 to SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC).
bool isFrame(std::uint8_t marker) { return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC; }

std::size_t bigEndian16(Bytes bytes, std::size_t at) { return std::size_t(bytes[at]) << 8 | bytes[at + 1]; }

bool readFrame(Bytes body, JPEGStructure& structure)
{
    // P, Y, X, Nf, then C, H<<4|V, Tq for each component.
    if (body.size() < 6)
        return false;
    const int count = body[5];
    if (count < 1 || count > 4 || body.size() != 6 + std::size_t(count) * 3)
        return false;
    structure.high = int(bigEndian16(body, 1));
    structure.wide = int(bigEndian16(body, 3));
    if (structure.wide == 0 || structure.high == 0) // a height given by DNL is not read here
        return false;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = body.data() + 6 + i * 3;
        const JPEGComponent component { p[0], p[1] >> 4, p[1] & 15 };
        if (component.across < 1 || component.across > 4 || component.down < 1 || component.down > 4)
            return false;
        structure.components.push_back(component);
    }
    return true;
}

bool readScanHeader(Bytes body, JPEGScan& scan)
{
    // Ns, then Cs, Td<<4|Ta for each component, then Ss, Se, Ah<<4|Al.
    if (body.empty())
        return false;
    scan.components = body[0];
    if (scan.components < 1 || scan.components > 4 || body.size() != 1 + std::size_t(scan.components) * 2 + 3)
        return false;
    for (int i = 0; i < scan.components; ++i)
        scan.componentIds[i] = body[1 + std::size_t(i) * 2];
    scan.spectralStart = body[body.size() - 3];
    scan.spectralEnd = body[body.size() - 2];
    return scan.spectralStart <= scan.spectralEnd && scan.spectralEnd <= 63;
}

// The blocks of the frame: no scan has more MCUs than that.
std::size_t blocksOf(const JPEGStructure& structure)
{
    std::size_t blocks = 0;
    for (const JPEGComponent& component : structure.components)
        blocks += (std::size_t(structure.wide) / 8 + 1) * component.across * (std::size_t(structure.high) / 8 + 1)
            * component.down;
    return blocks;
}

// Finds the end of the entropy-coded data from `at`: the first 0xFF that is
// neither stuffed (0xFF00) nor a restart marker. Notes the restart markers
// when asked, checking their turn. The end of the bytes first is no end.
std::optional<std::size_t> endOfScanData(Bytes bytes, std::size_t at, std::vector<std::size_t>* restarts,
                                         std::size_t mostRestarts)
{
    const std::uint8_t* const base = bytes.data();
    while (at < bytes.size()) {
        const void* found = std::memchr(base + at, 0xFF, bytes.size() - at);
        if (!found)
            return std::nullopt;
        const std::size_t mark = std::size_t(static_cast<const std::uint8_t*>(found) - base);
        if (mark + 1 >= bytes.size())
            return std::nullopt;
        const std::uint8_t next = bytes[mark + 1];
        if (next == 0x00) {
            at = mark + 2;
            continue;
        }
        if (!isRestart(next))
            return mark;
        if (restarts) {
            if (restarts->size() >= mostRestarts || next != kFirstRestart + restarts->size() % 8)
                return std::nullopt;
            restarts->push_back(mark);
        }
        at = mark + 2;
    }
    return std::nullopt;
}

// A TIFF structure (an EXIF block, an MP header), read with bounds.
struct TIFFBytes {
    Bytes bytes;
    bool little = false;

    bool has(std::uint64_t at, std::uint64_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
    std::uint32_t u16(std::size_t at) const
    {
        const std::uint8_t* p = bytes.data() + at;
        return little ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
    }
    std::uint32_t u32(std::size_t at) const
    {
        const std::uint8_t* p = bytes.data() + at;
        return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                      : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    }
};

std::optional<TIFFBytes> tiffBytesOf(Bytes bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    TIFFBytes tiff { bytes, bytes[0] == 'I' };
    if (!((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')) || tiff.u16(2) != 42)
        return std::nullopt;
    return tiff;
}

// One IFD entry: tag, type, count and the value field (or the offset to the
// value) at the entry's byte 8.
struct Entry {
    std::uint32_t tag = 0, type = 0, count = 0, value = 0;
    std::size_t valueAt = 0;
};

// The entries of the IFD at `offset` and the offset of the next IFD (0 when
// none); nothing when it runs past the end.
std::optional<std::vector<Entry>> entriesOf(const TIFFBytes& tiff, std::uint32_t offset, std::uint32_t* next)
{
    constexpr std::uint32_t kMostEntries = 512;
    if (!tiff.has(offset, 2))
        return std::nullopt;
    const std::uint32_t count = tiff.u16(offset);
    if (count > kMostEntries || !tiff.has(std::uint64_t(offset) + 2, std::uint64_t(count) * 12 + 4))
        return std::nullopt;
    std::vector<Entry> entries(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = offset + 2 + std::size_t(i) * 12;
        entries[i] = { tiff.u16(at), tiff.u16(at + 2), tiff.u32(at + 4), tiff.u32(at + 8), at + 8 };
    }
    if (next)
        *next = tiff.u32(offset + 2 + std::size_t(count) * 12);
    return entries;
}

const Entry* find(const std::vector<Entry>& entries, std::uint32_t tag)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [tag](const Entry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

// A whole-number value of one SHORT or LONG.
std::optional<std::uint32_t> numberOf(const TIFFBytes& tiff, const Entry* entry)
{
    constexpr std::uint32_t kShort = 3, kLong = 4;
    if (!entry || entry->count != 1)
        return std::nullopt;
    if (entry->type == kShort)
        return tiff.u16(entry->valueAt);
    if (entry->type == kLong)
        return entry->value;
    return std::nullopt;
}

bool beginsJPEG(Bytes bytes) { return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == kSOI && bytes[2] == 0xFF; }

// The images after the first that an MP header (the TIFF structure after
// "MPF\0") lists, `header` being where it starts in the file.
void addMultiPictureImages(Bytes file, std::size_t header, std::vector<JPEGPreview>& previews)
{
    constexpr std::uint32_t kEntryTag = 0xB002, kUndefined = 7, kEntryBytes = 16, kMostImages = 64;
    const auto tiff = tiffBytesOf(file.subspan(header));
    if (!tiff)
        return;
    const auto entries = entriesOf(*tiff, tiff->u32(4), nullptr);
    const Entry* list = entries ? find(*entries, kEntryTag) : nullptr;
    if (!list || list->type != kUndefined || list->count % kEntryBytes != 0 || list->count / kEntryBytes > kMostImages
        || list->count <= 4 || !tiff->has(list->value, list->count))
        return;
    for (std::uint32_t i = 1; i < list->count / kEntryBytes; ++i) {
        const std::size_t at = list->value + std::size_t(i) * kEntryBytes;
        const std::uint32_t attribute = tiff->u32(at), size = tiff->u32(at + 4), offset = tiff->u32(at + 8);
        constexpr std::uint32_t kFormatBits = 0x07000000, kTypeBits = 0x00FFFFFF;
        if ((attribute & kFormatBits) != 0 || offset == 0 || !tiff->has(offset, size))
            continue; // not JPEG data, or not inside the file
        const Bytes image = tiff->bytes.subspan(offset, size);
        if (beginsJPEG(image))
            previews.push_back({ true, attribute & kTypeBits, image });
    }
}

// The JPEG thumbnail of IFD1 of an EXIF block (the TIFF structure after
// "Exif\0\0").
void addExifThumbnail(Bytes exif, std::vector<JPEGPreview>& previews)
{
    constexpr std::uint32_t kCompression = 0x0103, kOldJPEG = 6, kOffset = 0x0201, kLength = 0x0202;
    const auto tiff = tiffBytesOf(exif);
    std::uint32_t next = 0;
    if (!tiff || !entriesOf(*tiff, tiff->u32(4), &next) || next == 0)
        return;
    const auto entries = entriesOf(*tiff, next, nullptr);
    if (!entries)
        return;
    const Entry* compression = find(*entries, kCompression);
    const auto offset = numberOf(*tiff, find(*entries, kOffset));
    const auto length = numberOf(*tiff, find(*entries, kLength));
    if ((compression && numberOf(*tiff, compression) != kOldJPEG) || !offset || !length || !tiff->has(*offset, *length))
        return;
    const Bytes image = exif.subspan(*offset, *length);
    if (beginsJPEG(image))
        previews.push_back({ false, 0, image });
}

} // namespace

std::optional<JPEGStructure> structureOfJPEG(Bytes bytes)
{
    if (!sniffJPEG(bytes))
        return std::nullopt;
    JPEGStructure structure;
    int restartInterval = 0;
    std::size_t at = 2;
    while (at + 2 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == kEOI) {
            structure.end = at;
            if (structure.scans.empty())
                return std::nullopt;
            return structure;
        }
        if (marker == kSOI || marker == 0x00 || marker == 0x01 || isRestart(marker) || marker == kDNL
            || at + 4 > bytes.size())
            return std::nullopt;
        const std::size_t length = bigEndian16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            return std::nullopt;
        const Bytes body = bytes.subspan(at + 4, length - 2);
        if (isFrame(marker)) {
            if (structure.frameMarker != 0 || !readFrame(body, structure))
                return std::nullopt;
            structure.frameMarker = marker;
            structure.frame = at;
        } else if (marker == kDRI) {
            if (body.size() != 2)
                return std::nullopt;
            restartInterval = int(bigEndian16(body, 0));
        } else if (marker == kSOS) {
            JPEGScan scan;
            if (structure.frameMarker == 0 || !readScanHeader(body, scan))
                return std::nullopt;
            scan.start = at;
            scan.data = at + 2 + length;
            scan.restartInterval = restartInterval;
            const bool first = structure.scans.empty();
            const auto end = endOfScanData(bytes, scan.data, first ? &structure.firstScanRestarts : nullptr,
                                           first ? blocksOf(structure) : 0);
            if (!end)
                return std::nullopt;
            scan.end = *end;
            structure.scans.push_back(scan);
            at = scan.end;
            continue;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

int mcusAcrossOf(const JPEGStructure& structure)
{
    if (structure.components.size() == 1)
        return (structure.wide + 7) / 8;
    int most = 1;
    for (const JPEGComponent& component : structure.components)
        most = std::max(most, component.across);
    return (structure.wide + 8 * most - 1) / (8 * most);
}

int mcuHighOf(const JPEGStructure& structure)
{
    if (structure.components.size() == 1)
        return 8;
    int most = 1;
    for (const JPEGComponent& component : structure.components)
        most = std::max(most, component.down);
    return 8 * most;
}

int mcusDownOf(const JPEGStructure& structure)
{
    const int high = mcuHighOf(structure);
    return (structure.high + high - 1) / high;
}

std::vector<JPEGPreview> previewsOfJPEG(Bytes bytes)
{
    static constexpr std::uint8_t kMPF[] = { 'M', 'P', 'F', 0 };
    static constexpr std::uint8_t kExif[] = { 'E', 'x', 'i', 'f', 0, 0 };
    std::vector<JPEGPreview> multiPicture, exif;
    bool multiPictureSeen = false, exifSeen = false;
    if (!sniffJPEG(bytes))
        return {};
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            break;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == kSOS || marker == kEOI || marker == 0x00 || marker == 0x01 || isRestart(marker))
            break;
        const std::size_t length = bigEndian16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            break;
        const Bytes body = bytes.subspan(at + 4, length - 2);
        if (marker == 0xE2 && !multiPictureSeen && body.size() > sizeof kMPF
            && std::memcmp(body.data(), kMPF, sizeof kMPF) == 0) {
            multiPictureSeen = true;
            addMultiPictureImages(bytes, at + 4 + sizeof kMPF, multiPicture);
        } else if (marker == 0xE1 && !exifSeen && body.size() > sizeof kExif
                   && std::memcmp(body.data(), kExif, sizeof kExif) == 0) {
            exifSeen = true;
            addExifThumbnail(body.subspan(sizeof kExif), exif);
        }
        at += 2 + length;
    }
    multiPicture.insert(multiPicture.end(), exif.begin(), exif.end());
    return multiPicture;
}

} // namespace welmo::detail
