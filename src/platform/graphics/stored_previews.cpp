#include "welmo/platform/graphics/stored_previews.hpp"

#include "codecs/jpeg_reduced.hpp"

namespace welmo {

std::vector<StoredPreview> storedPreviewsOfData(std::span<const std::uint8_t> bytes)
{
    std::vector<StoredPreview> previews;
    if (!detail::sniffJPEG(bytes))
        return previews;
    for (const detail::JPEGPreviewFacts& facts : detail::previewFactsOfJPEG(bytes)) {
        const bool exif = facts.source == detail::ReducedSource::ExifThumbnail;
        const bool large = facts.type == detail::kLargeThumbnailVGA || facts.type == detail::kLargeThumbnailFullHD;
        previews.push_back({ exif ? "EXIF thumbnail" : large ? "MPF large thumbnail" : "MPF image", facts.type, facts.wide,
                             facts.high, facts.samePicture });
    }
    return previews;
}

int storedPreviewForBox(std::span<const std::uint8_t> bytes, int boxWide, int boxHigh)
{
    // As a drawing asks (image_drawing.cpp): only a picture four times the
    // box or more is decoded reduced.
    const detail::BitmapList header = detail::sniffJPEG(bytes) ? detail::readJPEG(bytes, detail::ReadMode::HeaderOnly, 0)
                                                               : detail::BitmapList {};
    if (header.empty() || boxWide <= 0 || boxHigh <= 0)
        return -1;
    const double reduction = std::min(double(header.front()->pixelsWide()) / boxWide, double(header.front()->pixelsHigh()) / boxHigh);
    if (!(reduction >= 4))
        return -1;
    return detail::previewForBox(detail::previewFactsOfJPEG(bytes), boxWide, boxHigh);
}

} // namespace welmo
