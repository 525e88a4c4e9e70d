#include "confined_jobs.hpp"

#include "broker.hpp"
#include "info_command.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/platform/ipc/wire.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include <fcntl.h>

namespace welmo::cli {

namespace {

enum ThumbnailStatus : guint32 { kMade = 0, kNotAnImage = 1, kNothingDrawn = 2 };

GVariant* thumbnailReply(ThumbnailStatus status, const NSData& data = NSData())
{
    return g_variant_new("(u@ay)", status,
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.bytes(), data.length(), 1));
}

// The thumbnail of the file fitted into a box of box × box pixels, as TIFF or PNG.
GVariant* thumbnail(const char* path, guint32 box, bool png)
{
    WelmoBackgroundServer loader;
    NSImage image = loader.copyOfImageWithContentsOfFile(NSString::fromUTF8(path));
    if (!image || !isReallyValid(image))
        return thumbnailReply(kNotAnImage);
    image.setScalesWhenResized(true);
    image.setSize(pixelSize(image));
    const NSSize size = thumbSize(image, { float(box), float(box) });
    NSData data;
    if (png) {
        const NSImage thumbnail = bitmapImageWithSize(image, size, true, NSImageInterpolationHigh, false);
        const auto representations = thumbnail.representations();
        if (!representations.empty()) {
            if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(representations.front().get()))
                data = bitmap->representationUsingType(NSPNGFileType);
        }
    } else {
        data = TIFFRepresentationWithSize(image, size, true, NSImageInterpolationHigh, false);
    }
    return data.isNil() ? thumbnailReply(kNothingDrawn) : thumbnailReply(kMade, data);
}

} // namespace

GVariant* answerWorkerRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType)
{
    if (method == "Thumbnail" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sub)"))) {
        const gchar* path = nullptr;
        guint32 box = 0;
        gboolean png = FALSE;
        g_variant_get(parameters, "(&sub)", &path, &box, &png);
        return thumbnail(path, box, png);
    }
    if (method == "Describe" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
        const gchar* path = nullptr;
        g_variant_get(parameters, "(&s)", &path);
        return variantWithObject(describeImageFile(NSString::fromUTF8(path)), replyType);
    }
    return answerHelperRequest(method, parameters, replyType);
}

workers::VariantRef ConfinedReader::call(const char* method, const char* replyType, GVariant* parameters,
                                         const std::string& path)
{
    workers::WorkerRequest request { method, replyType, workers::VariantRef(parameters), path,
                                     workers::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)),
                                     {} };
    if (!request.file)
        return {};
    if (!m_worker)
        m_worker = workers::WorkerProcess::start({ "/proc/self/exe", "--worker" });
    if (!m_worker)
        return {};
    workers::VariantRef reply = m_worker->call(std::move(request), 0);
    if (!m_worker->isReady())
        m_worker.reset();
    return reply;
}

} // namespace welmo::cli
