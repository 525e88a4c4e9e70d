// libFuzzer target: zip packages through the readers of their stored
// pictures, and each picture through the codecs as the preview decodes it
// (see fuzz/CMakeLists.txt). The first byte's low bit names the file a
// comic book (.cbz) or not.

#include "welmo/platform/graphics/image_rep.hpp"
#include "welmo/platform/previews/package_thumbnails.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> input(bytes + 1, size - 1);
    const welmo::NSString name = welmo::NSString::fromUTF8(bytes[0] & 1 ? "a.cbz" : "a.zip");
    welmo::packageKind(input, name);
    const welmo::StoredThumbnail stored = welmo::storedThumbnailOfPackage(
        input, name, [](std::span<welmo::NSString> names) {
            std::sort(names.begin(), names.end(),
                      [](const welmo::NSString& a, const welmo::NSString& b) { return a.UTF8String() < b.UTF8String(); });
        });
    if (stored.failure == welmo::StoredThumbnailFailure::None)
        welmo::NSBitmapImageRep::initWithData(stored.picture);
    return 0;
}
