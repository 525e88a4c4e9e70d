// JPEG decoded smaller: a stored preview, the DC scans of a progressive
// file, bands of restart intervals side by side, or the plain DCT scaling
// (jpeg_reduced.hpp).

#include "jpeg_reduced.hpp"

#include "colour.hpp"
#include "jpeg_decoder.hpp"
#include "jpeg_eighth.hpp"
#include "orientation.hpp"

#include "welmo/platform/foundation/processors.hpp"

#include <jerror.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace welmo::detail {

namespace {

constexpr std::uint8_t kBaseline = 0xC0, kExtended = 0xC1, kProgressive = 0xC2;
constexpr std::uint8_t kEndOfImage[] = { 0xFF, 0xD9 };

// Bands of fewer MCU rows than this are not worth a decoder of their own.
constexpr int kLeastRowsPerBand = 16;

bool isLargeThumbnail(std::uint32_t type) { return type == kLargeThumbnailVGA || type == kLargeThumbnailFullHD; }

// Whether two sizes have the same proportions within 1 %.
bool sameProportions(int wide, int high, int otherWide, int otherHigh)
{
    const double ratio = (double(wide) * otherHigh) / (double(otherWide) * high);
    return std::fabs(ratio - 1) <= 0.01;
}

// The picture at 1/denominator, decoded whole, smoothing blocks whose AC
// coefficients are missing or not.
std::shared_ptr<NSBitmapImageRep> decodeWhole(Bytes bytes, int denominator, bool strict, bool smoothing = true)
{
    JPEGDecoder decoder(strict);
    BitmapLayout layout;
    if (!readJPEGHeader(&decoder, bytes, &layout)
        || !scaleJPEGOutput(&decoder, denominator, &layout.pixelsWide, &layout.pixelsHigh))
        return nullptr;
    decoder.info.do_block_smoothing = smoothing ? TRUE : FALSE;
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap
        || !decodeJPEGRows(&decoder, bitmap->bitmapData(), bitmap->bytesPerRow(), bitmap->pixelsWide(),
                           bitmap->pixelsHigh(), bitmap->samplesPerPixel()))
        return nullptr;
    return bitmap;
}

// The file without the AC scans of the components that 1/8 takes only the
// DC coefficient of: the segments before the first scan, then every scan
// kept with the tables before it, then EOI. (A progressive AC scan holds
// one component.)
std::vector<std::uint8_t> withoutACScans(Bytes bytes, const JPEGStructure& structure, const std::vector<int>& dcOnly)
{
    std::vector<std::uint8_t> stream;
    const auto append = [&](std::size_t from, std::size_t to) { stream.insert(stream.end(), bytes.begin() + from, bytes.begin() + to); };
    std::size_t tables = 0;
    for (const JPEGScan& scan : structure.scans) {
        append(tables, scan.start);
        if (scan.spectralStart == 0 || std::find(dcOnly.begin(), dcOnly.end(), scan.componentIds[0]) == dcOnly.end())
            append(scan.start, scan.end);
        tables = scan.end;
    }
    stream.insert(stream.end(), std::begin(kEndOfImage), std::end(kEndOfImage));
    return stream;
}

// An eighth of a block is its DC coefficient (libjpeg's 1 × 1 inverse DCT),
// but for chroma halved across and down, which libjpeg scales up by a 2 × 2
// DCT of the coefficients 0, 1, 8 and 9: such components keep their AC
// scans. Without smoothing (which guesses the coefficients missing from the
// DC of the blocks around), the answer is the whole file's.
std::shared_ptr<NSBitmapImageRep> decodeDCScans(Bytes bytes, const std::optional<JPEGStructure>& structure, int denominator)
{
    if (denominator != 8 || !structure || structure->frameMarker != kProgressive)
        return nullptr;
    JPEGDecoder decoder(true);
    BitmapLayout layout;
    if (!readJPEGHeader(&decoder, bytes, &layout) || !scaleJPEGOutput(&decoder, denominator, &layout.pixelsWide, &layout.pixelsHigh))
        return nullptr;
    std::vector<int> dcOnly;
    for (int i = 0; i < decoder.info.num_components; ++i)
        if (decoder.info.comp_info[i].DCT_scaled_size == 1)
            dcOnly.push_back(decoder.info.comp_info[i].component_id);
    if (dcOnly.empty())
        return nullptr;
    const std::vector<std::uint8_t> stream = withoutACScans(bytes, *structure, dcOnly);
    return decodeWhole(stream, denominator, true, false);
}

// Whether each output row of the decoder at its scale comes from the blocks
// of its own MCU row alone: no component is scaled up across rows (libjpeg
// scales subsampled chroma up by its DCT where it can, which keeps to the
// block).
bool rowsStandAlone(const jpeg_decompress_struct& info)
{
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        if (component.v_samp_factor * component.DCT_scaled_size != info.max_v_samp_factor * info.min_DCT_scaled_size)
            return false;
    }
    return true;
}

// One band of MCU rows, to be decoded as a file of its own: the header (up
// to the scan's data) with the band's height in the frame, then the band's
// intervals with their restart markers counted again from RST0, then EOI.
struct Band {
    int high = 0;               // its rows of pixels
    int firstRow = 0;           // its first output row
    int outputHigh = 0;         // its output rows
    std::size_t from = 0, to = 0; // its entropy-coded data
    std::uint64_t firstInterval = 0, nextInterval = 0;
    bool decoded = false;
};

// Where the band's output goes.
struct BandTarget {
    Bytes bytes;
    const JPEGStructure* structure;
    int denominator;
    std::uint8_t* data;
    std::ptrdiff_t rowBytes;
    int wide, samples;
};

// The band's file, given to the decoder piece by piece without a copy of
// its data: the header, then each interval and the restart marker after it
// (renumbered), then EOI. A band whose first interval is a multiple of 8
// finds its markers numbered as a file of its own would number them (RST0
// after its first interval), and its data is given whole: libjpeg's fast
// Huffman path runs only on data far from the end of what it was given.
struct BandSource {
    jpeg_source_mgr base {};
    const Band* band = nullptr;
    const BandTarget* target = nullptr;
    std::vector<std::uint8_t> header;
    enum class Step { Header, Data, Marker, End, Past } step = Step::Header;
    std::uint64_t interval = 0; // the interval being given
    std::size_t at = 0;         // its next byte in the file
    std::uint8_t marker[2] = { 0xFF, 0xD0 };
};

void noSourceWork(j_decompress_ptr) {}

boolean fillBandInput(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<BandSource*>(info->src);
    const Band& band = *source->band;
    const std::vector<std::size_t>& restarts = source->target->structure->firstScanRestarts;
    for (;;) {
        switch (source->step) {
        case BandSource::Step::Header:
            source->base.next_input_byte = source->header.data();
            source->base.bytes_in_buffer = source->header.size();
            source->step = BandSource::Step::Data;
            source->interval = band.firstInterval;
            source->at = band.from;
            return TRUE;
        case BandSource::Step::Data: {
            const bool last = source->interval + 1 >= band.nextInterval || band.firstInterval % 8 == 0;
            const std::size_t end = last ? band.to : restarts[source->interval];
            source->step = last ? BandSource::Step::End : BandSource::Step::Marker;
            if (end <= source->at)
                continue;
            source->base.next_input_byte = source->target->bytes.data() + source->at;
            source->base.bytes_in_buffer = end - source->at;
            return TRUE;
        }
        case BandSource::Step::Marker:
            source->marker[1] = std::uint8_t(0xD0 + (source->interval - band.firstInterval) % 8);
            source->base.next_input_byte = source->marker;
            source->base.bytes_in_buffer = 2;
            source->at = restarts[source->interval] + 2;
            ++source->interval;
            source->step = BandSource::Step::Data;
            return TRUE;
        case BandSource::Step::End:
            source->step = BandSource::Step::Past;
            source->base.next_input_byte = kEndOfImage;
            source->base.bytes_in_buffer = 2;
            return TRUE;
        case BandSource::Step::Past:
            // Asked for more than the band holds: a damaged band, which the
            // strict decoder refuses on this warning.
            WARNMS(info, JWRN_JPEG_EOF);
            source->base.next_input_byte = kEndOfImage;
            source->base.bytes_in_buffer = 2;
            return TRUE;
        }
    }
}

void skipBandInput(j_decompress_ptr info, long count)
{
    jpeg_source_mgr* source = info->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        fillBandInput(info);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= std::size_t(count);
    }
}

// Decodes the band into its rows (each band on its own thread).
void decodeBand(Band& band, const BandTarget& target)
{
    BandSource source;
    source.band = &band;
    source.target = &target;
    const std::size_t data = target.structure->scans.front().data;
    const std::size_t frameHeight = target.structure->frame + 5; // SOF: marker, length, precision, then Y
    source.header.assign(target.bytes.begin(), target.bytes.begin() + data);
    source.header[frameHeight] = std::uint8_t(band.high >> 8);
    source.header[frameHeight + 1] = std::uint8_t(band.high);
    source.base.init_source = noSourceWork;
    source.base.fill_input_buffer = fillBandInput;
    source.base.skip_input_data = skipBandInput;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = noSourceWork;

    JPEGDecoder decoder(true);
    BitmapLayout layout;
    int bandWide = 0, bandHigh = 0;
    band.decoded = readJPEGHeader(&decoder, {}, &layout, &source.base)
        && scaleJPEGOutput(&decoder, target.denominator, &bandWide, &bandHigh) && bandWide == target.wide
        && bandHigh == band.outputHigh && layout.samplesPerPixel == target.samples
        && decodeJPEGRows(&decoder, target.data + std::ptrdiff_t(band.firstRow) * target.rowBytes, target.rowBytes,
                          target.wide, bandHigh, target.samples);
}

// The bands, as even as the rows where intervals start let them fall.
// Nothing when the intervals are not the ones the frame and the restart
// interval make, or start no MCU row apart.
std::vector<Band> bandsOf(const JPEGStructure& structure, int denominator, int most)
{
    const JPEGScan& scan = structure.scans.front();
    const std::uint64_t across = std::uint64_t(mcusAcrossOf(structure)), down = std::uint64_t(mcusDownOf(structure));
    const std::uint64_t interval = std::uint64_t(scan.restartInterval);
    const std::vector<std::size_t>& restarts = structure.firstScanRestarts;
    if (interval == 0 || restarts.size() + 1 != (across * down + interval - 1) / interval)
        return {};
    // Rows where an interval starts; those whose interval is a multiple of
    // 8 (markers numbered as in a file of their own) apart.
    std::vector<std::uint64_t> starts, aligned;
    for (std::uint64_t row = 0; row < down; ++row)
        if (row * across % interval == 0) {
            starts.push_back(row);
            if (row * across / interval % 8 == 0)
                aligned.push_back(row);
        }
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(most), down / kLeastRowsPerBand);
    const auto firstsAmong = [&](const std::vector<std::uint64_t>& candidates) {
        std::vector<std::uint64_t> firsts;
        for (std::uint64_t b = 0; b < count; ++b) {
            const auto it = std::lower_bound(candidates.begin(), candidates.end(), b * down / count);
            if (it != candidates.end() && (firsts.empty() || *it > firsts.back()))
                firsts.push_back(*it);
        }
        return firsts;
    };
    // Aligned bands, when they come as many and no band is over half as
    // large again as an even share.
    std::vector<std::uint64_t> firsts = firstsAmong(aligned);
    for (std::size_t b = 0; b < firsts.size() && firsts.size() == count; ++b) {
        const std::uint64_t next = b + 1 < firsts.size() ? firsts[b + 1] : down;
        if ((next - firsts[b]) * count * 2 > down * 3)
            firsts.clear();
    }
    if (firsts.size() != count)
        firsts = firstsAmong(starts);
    if (firsts.size() < 2)
        return {};
    const int mcuHigh = mcuHighOf(structure);
    std::vector<Band> bands(firsts.size());
    for (std::size_t b = 0; b < firsts.size(); ++b) {
        const std::uint64_t first = firsts[b], next = b + 1 < firsts.size() ? firsts[b + 1] : down;
        Band& band = bands[b];
        const int top = int(first) * mcuHigh;
        band.high = std::min(int(next) * mcuHigh, structure.high) - top;
        band.firstRow = top / denominator;
        band.outputHigh = (band.high + denominator - 1) / denominator;
        band.firstInterval = first * across / interval;
        band.nextInterval = next == down ? restarts.size() + 1 : next * across / interval;
        band.from = band.firstInterval == 0 ? scan.data : restarts[band.firstInterval - 1] + 2;
        band.to = next == down ? scan.end : restarts[band.nextInterval - 1];
    }
    return bands;
}

std::shared_ptr<NSBitmapImageRep> decodeRestartBands(Bytes bytes, const std::optional<JPEGStructure>& structure,
                                                     int denominator, int most)
{
    if (most < 2 || !structure || (structure->frameMarker != kBaseline && structure->frameMarker != kExtended)
        || structure->scans.size() != 1 || structure->scans.front().components != int(structure->components.size()))
        return nullptr;
    // The picture's size at the scale, and whether its rows stand alone.
    JPEGDecoder decoder(true);
    BitmapLayout layout;
    if (!readJPEGHeader(&decoder, bytes, &layout)
        || !scaleJPEGOutput(&decoder, denominator, &layout.pixelsWide, &layout.pixelsHigh)
        || !rowsStandAlone(decoder.info))
        return nullptr;
    std::vector<Band> bands = bandsOf(*structure, denominator, most);
    auto bitmap = bands.empty() ? nullptr : BitmapAccess::make(layout, true);
    if (!bitmap)
        return nullptr;
    const BandTarget target { bytes, &*structure, denominator, bitmap->bitmapData(), bitmap->bytesPerRow(),
                              bitmap->pixelsWide(), bitmap->samplesPerPixel() };
    std::vector<std::thread> threads;
    const int processor = ::sched_getcpu();
    const auto decodeBeside = [processor](Band& band, const BandTarget& target) {
        startAwayFrom(processor);
        decodeBand(band, target);
    };
    for (std::size_t b = 1; b < bands.size(); ++b) {
        try {
            threads.emplace_back(decodeBeside, std::ref(bands[b]), std::cref(target));
        } catch (const std::system_error&) {
            decodeBand(bands[b], target);
        }
    }
    decodeBand(bands.front(), target);
    for (std::thread& thread : threads)
        thread.join();
    if (!std::all_of(bands.begin(), bands.end(), [](const Band& band) { return band.decoded; }))
        return nullptr;
    return bitmap;
}

// The preview decoded at the largest scale that keeps twice the box's
// pixels and, rounded up, the picture's proportions within 1 % (or whole),
// turned as seen.
ReducedBitmap decodePreview(const JPEGPreviewFacts& preview, const ReductionWanted& wanted, int pictureWide,
                            int pictureHigh, Bytes file)
{
    const int box = std::max(wanted.boxWide, wanted.boxHigh), longer = std::max(preview.wide, preview.high);
    int denominator = 1;
    for (const int d : { 8, 4, 2 })
        if ((longer + d - 1) / d >= 2 * box
            && sameProportions((preview.wide + d - 1) / d, (preview.high + d - 1) / d, pictureWide, pictureHigh)) {
            denominator = d;
            break;
        }
    auto bitmap = decodeWhole(preview.bytes, denominator, true);
    if (!bitmap)
        return {};
    // A preview without a profile of its own is in the picture's.
    NSData profile = iccProfileOfJPEG(preview.bytes);
    const BitmapLayout layout = BitmapAccess::layoutOf(*bitmap);
    BitmapAccess::setProfile(*bitmap, usableProfile((profile ? profile : iccProfileOfJPEG(file)).span(), jpegModelOf(layout)));
    bitmap = orientedBitmap(std::move(bitmap), preview.orientation);
    if (!bitmap)
        return {};
    return { std::move(bitmap), 1, true, preview.source };
}

// What a JPEG's header says: its size as seen, its samples per pixel, and
// whether it is progressive or has restart intervals.
struct HeaderFacts {
    int wide = 0, high = 0, samples = 0;
    bool progressive = false;
    bool restarts = false;
};
std::optional<HeaderFacts> headerFactsOf(Bytes bytes, int orientation)
{
    JPEGDecoder decoder(true);
    BitmapLayout layout;
    if (!readJPEGHeader(&decoder, bytes, &layout))
        return std::nullopt;
    HeaderFacts facts { layout.pixelsWide, layout.pixelsHigh, layout.samplesPerPixel, decoder.info.progressive_mode != 0,
                        decoder.info.restart_interval != 0 };
    if (swapsSides(orientation))
        std::swap(facts.wide, facts.high);
    return facts;
}

std::vector<JPEGPreviewFacts> previewFactsOf(Bytes bytes, const HeaderFacts& picture, int orientation)
{
    std::vector<JPEGPreviewFacts> facts;
    for (const JPEGPreview& preview : previewsOfJPEG(bytes)) {
        // A preview that records no orientation of its own is stored as
        // the picture is.
        const int own = orientationOfJPEG(preview.bytes);
        JPEGPreviewFacts fact;
        fact.source = preview.multiPicture ? ReducedSource::MultiPicturePreview : ReducedSource::ExifThumbnail;
        fact.type = preview.type;
        fact.bytes = preview.bytes;
        fact.orientation = own != 1 ? own : orientation;
        // A preview refused for its size is not the file refused.
        const SizeRefusal kept = lastSizeRefusal();
        const auto header = headerFactsOf(preview.bytes, fact.orientation);
        lastSizeRefusal() = kept;
        if (!header)
            continue;
        fact.wide = header->wide;
        fact.high = header->high;
        fact.samePicture = (!preview.multiPicture || isLargeThumbnail(preview.type)) && header->samples == picture.samples
            && std::max(header->wide, header->high) < std::max(picture.wide, picture.high)
            && sameProportions(header->wide, header->high, picture.wide, picture.high);
        facts.push_back(fact);
    }
    return facts;
}

} // namespace

std::shared_ptr<NSBitmapImageRep> decodeReducedJPEG(Bytes bytes, int denominator, JPEGReduction way, int bands)
{
    if (denominator != 2 && denominator != 4 && denominator != 8)
        return nullptr;
    switch (way) {
    case JPEGReduction::DCScans:
        return decodeDCScans(bytes, structureOfJPEG(bytes), denominator);
    case JPEGReduction::Eighth: {
        const auto structure = structureOfJPEG(bytes);
        return denominator == 8 && structure ? decodeEighthJPEG(bytes, *structure, bands) : nullptr;
    }
    case JPEGReduction::RestartBands:
        return decodeRestartBands(bytes, structureOfJPEG(bytes), denominator, bands);
    case JPEGReduction::Plain:
        break;
    }
    return decodeWhole(bytes, denominator, false);
}

std::vector<JPEGPreviewFacts> previewFactsOfJPEG(Bytes bytes)
{
    const int orientation = orientationOfJPEG(bytes);
    const auto picture = headerFactsOf(bytes, orientation);
    return picture ? previewFactsOf(bytes, *picture, orientation) : std::vector<JPEGPreviewFacts> {};
}

int previewForBox(const std::vector<JPEGPreviewFacts>& previews, int boxWide, int boxHigh)
{
    int largest = -1, exif = -1;
    for (int i = 0; i < int(previews.size()); ++i) {
        const JPEGPreviewFacts& preview = previews[std::size_t(i)];
        if (preview.source == ReducedSource::ExifThumbnail)
            exif = i;
        else if (isLargeThumbnail(preview.type)
                 && (largest < 0
                     || std::int64_t(preview.wide) * preview.high
                         > std::int64_t(previews[std::size_t(largest)].wide) * previews[std::size_t(largest)].high))
            largest = i;
    }
    const int box = std::max(boxWide, boxHigh);
    for (const int i : { largest, exif }) {
        if (i < 0)
            continue;
        const JPEGPreviewFacts& preview = previews[std::size_t(i)];
        if (preview.samePicture && box > 0 && std::max(preview.wide, preview.high) >= box)
            return i;
    }
    return -1;
}

ReducedBitmap readReducedJPEG(Bytes bytes, int page, const ReductionWanted& wanted)
{
    if (page > 0 || wanted.largest < 2 || !sniffJPEG(bytes))
        return {};
    const int orientation = orientationOfJPEG(bytes);
    const auto picture = headerFactsOf(bytes, orientation);
    if (!picture)
        return {};
    const std::vector<JPEGPreviewFacts> previews = previewFactsOf(bytes, *picture, orientation);
    const int chosen = previewForBox(previews, wanted.boxWide, wanted.boxHigh);
    if (chosen >= 0)
        if (ReducedBitmap preview = decodePreview(previews[std::size_t(chosen)], wanted, picture->wide, picture->high, bytes);
            preview.bitmap)
            return preview;
    // libjpeg reduces in its inverse DCT: 1/8 keeps only each block's
    // average, 1/2 and 1/4 a smaller transform of each block.
    const int denominator = wanted.largest >= 8 ? 8 : wanted.largest >= 4 ? 4 : 2;
    std::shared_ptr<NSBitmapImageRep> bitmap;
    const unsigned processors = usableProcessorCount();
    if (denominator == 8 || (picture->restarts && processors > 1)) {
        const auto structure = structureOfJPEG(bytes);
        if (picture->progressive)
            bitmap = decodeDCScans(bytes, structure, denominator);
        else if (denominator == 8 && structure)
            bitmap = decodeEighthJPEG(bytes, *structure, int(processors));
        if (!bitmap && !picture->progressive && picture->restarts && processors > 1)
            bitmap = decodeRestartBands(bytes, structure, denominator, int(processors));
    }
    if (!bitmap)
        bitmap = decodeWhole(bytes, denominator, false);
    if (!bitmap)
        return {};
    const BitmapLayout layout = BitmapAccess::layoutOf(*bitmap);
    BitmapAccess::setProfile(*bitmap, usableProfile(iccProfileOfJPEG(bytes).span(), jpegModelOf(layout)));
    bitmap = orientedBitmap(std::move(bitmap), orientation);
    if (!bitmap)
        return {};
    return { std::move(bitmap), denominator };
}

} // namespace welmo::detail
