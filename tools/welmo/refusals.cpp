#include "refusals.hpp"

#include <cstring>

namespace welmo::cli {

std::string refusalText(const ImageFileRefusal& refusal)
{
    using Reason = ImageFileRefusal::Reason;
    using Damage = ImageFileRefusal::Damage;
    switch (refusal.reason) {
    case Reason::CannotOpen:
        return std::string("cannot open: ") + std::strerror(refusal.error);
    case Reason::TooLarge: {
        const std::string size = std::to_string(refusal.pixelsWide) + " x " + std::to_string(refusal.pixelsHigh) + " pixels";
        // Above the pixel count, or within it and above the bytes a bitmap may take.
        const bool pixels = refusal.pixelsHigh != 0 && refusal.pixelsWide > kMaxBitmapPixels / refusal.pixelsHigh;
        return "too large: " + size + " (the limit is "
            + (pixels ? std::to_string(kMaxBitmapPixels) + " pixels)" : std::to_string(kMaxBitmapBytes) + " bytes of pixels)");
    }
    case Reason::Damaged:
        switch (refusal.damage) {
        case Damage::Empty:
            return "damaged: the file is empty";
        case Damage::Pixels:
            return "damaged: none of its pixels decode";
        case Damage::Header:
        case Damage::None:
            break;
        }
        return "damaged: its header cannot be read";
    case Reason::NotAnImage:
    case Reason::None:
        break;
    }
    return "not an image this program reads";
}

} // namespace welmo::cli
