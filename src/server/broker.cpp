#include "broker.hpp"

#include "thumbnail_service.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/foundation/processors.hpp"
#include "welmo/platform/ipc/wire.hpp"
#include "welmo/server/welmo_background_server.hpp"
#include "workers/worker_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace welmo {

namespace {

constexpr const char* kPackageOfRTFDData = "PackageOfRTFDData";
constexpr const char* kPackageType = "a(say)";

bool isReadingRequest(const std::string& method)
{
    return method == "ImageWithContentsOfFile" || method == "ImageAndPDFWithContentsOfFile"
        || method == "PDFImageRepOfFile" || method == "RichDataWithContentsOfFile";
}

// Writes the package a worker made of RTFD data: its files, by name.
bool writePackage(GVariant* files, const NSString& path)
{
    NSFileWrapper wrapper;
    GVariantIter iterator;
    g_variant_iter_init(&iterator, files);
    const gchar* name = nullptr;
    GVariant* contents = nullptr;
    while (g_variant_iter_next(&iterator, "(&s@ay)", &name, &contents)) {
        gsize length = 0;
        const void* bytes = g_variant_get_fixed_array(contents, &length, 1);
        const bool added = wrapper.addRegularFileWithContents(NSData(bytes, length), NSString::fromUTF8(name));
        g_variant_unref(contents);
        if (!added)
            return false;
    }
    return !wrapper.fileWrappers().empty() && wrapper.writeToFile(path, false, false);
}

class WelmoBroker final : public NSRemoteObject {
public:
    WelmoBroker(std::shared_ptr<workers::WorkerPool> pool, double timeout) : m_pool(std::move(pool)), m_timeout(timeout) {}

    id handleRequest(const std::string&, const NSArray&) override { return {}; }

    // The bus has checked the arguments against the interface: (s) for the
    // reading requests, (ays) for the write. They go to the worker as they
    // came, without a copy of their own here.
    void beginRequest(const std::shared_ptr<NSPendingCall>& call) override
    {
        const std::string& method = call->method();
        GVariant* parameters = call->parameters();
        if (isReadingRequest(method) && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
            const gchar* path = nullptr;
            g_variant_get(parameters, "(&s)", &path);
            workers::Descriptor file(*path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1);
            if (!file)
                return call->reply(id());
            std::string folder = method == "RichDataWithContentsOfFile" ? workers::documentFolder(file) : "";
            workers::WorkerRequest request { method, call->replyType(), workers::VariantRef(g_variant_ref(parameters)), path,
                                             std::move(file), std::move(folder) };
            m_pool->submit(std::move(request), call->sender(), m_timeout,
                           [call](workers::VariantRef reply) { call->replyWithValue(reply.release()); });
            return;
        }
        if (method == "writeRTFDDataToFile" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ays)"))) {
            const gchar* path = nullptr;
            g_variant_get_child(parameters, 1, "&s", &path);
            workers::WorkerRequest request { kPackageOfRTFDData, kPackageType, workers::VariantRef(g_variant_ref(parameters)),
                                             {}, {}, {} };
            m_pool->submit(std::move(request), call->sender(), m_timeout,
                           [call, target = NSString::fromUTF8(path)](workers::VariantRef files) {
                               call->reply(NSNumber::numberWithBool(files && writePackage(files.get(), target)));
                           });
            return;
        }
        call->reply(id());
    }

private:
    std::shared_ptr<workers::WorkerPool> m_pool;
    double m_timeout;
};

GVariant* thumbnailReply(ThumbnailStatus status, const NSData& data = NSData())
{
    return g_variant_new("(u@ay)", status, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.bytes(), data.length(), 1));
}

// Thumbnails are made often and read back once: zlib's fastest level.
NSDictionary thumbnailPNGProperties()
{
    NSMutableDictionary properties;
    properties.setObject(NSNumber::numberWithInt(1), NSString(WelmoPNGCompressionLevel));
    return properties.copy();
}

// The thumbnail of the file fitted into a box of box × box pixels (never
// enlarged), redrawn with high-quality interpolation, as PNG or TIFF.
GVariant* thumbnailOfFile(const char* path, guint32 box, bool png)
{
    WelmoBackgroundServer loader;
    NSImage image = loader.copyOfImageWithContentsOfFile(stringWithFileSystemRepresentation(path));
    if (!image || !isReallyValid(image))
        return thumbnailReply(kThumbnailNotAnImage);
    image.setScalesWhenResized(true);
    image.setSize(pixelSize(image));
    const NSSize size = thumbSize(image, { float(box), float(box) });
    NSData data;
    if (png) {
        const NSImage thumbnail = bitmapImageWithSize(image, size, true, NSImageInterpolationHigh, false);
        const auto representations = thumbnail.representations();
        if (!representations.empty()) {
            if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(representations.front().get()))
                data = bitmap->representationUsingType(NSPNGFileType, thumbnailPNGProperties());
        }
    } else {
        data = TIFFRepresentationWithSize(image, size, true, NSImageInterpolationHigh, false);
    }
    return data.isNil() ? thumbnailReply(kThumbnailNotDrawn) : thumbnailReply(kThumbnailMade, data);
}

} // namespace

std::size_t maximumHelperWorkers() { return 4 * std::size_t(usableProcessorCount()); }

GVariant* answerHelperRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType)
{
    WelmoBackgroundServer server;
    if (method == kPackageOfRTFDData) {
        if (!g_variant_type_equal(replyType, G_VARIANT_TYPE(kPackageType)) || g_variant_n_children(parameters) < 1)
            return nullptr;
        GVariant* data = g_variant_get_child_value(parameters, 0);
        const id object = objectWithVariant(data);
        g_variant_unref(data);
        const NSData* bytes = object.as<NSData>();
        const std::optional<NSFileWrapper> package = bytes ? server.RTFDPackageOfData(*bytes) : std::nullopt;
        if (!package)
            return nullptr;
        GVariantBuilder files;
        g_variant_builder_init(&files, G_VARIANT_TYPE(kPackageType));
        for (const NSFileWrapper::Entry& entry : package->fileWrappers()) {
            const std::string name = entry.name.UTF8String();
            g_variant_builder_add(&files, "(s@ay)", name.c_str(),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.contents.bytes(),
                                                            entry.contents.length(), 1));
        }
        return g_variant_builder_end(&files);
    }
    if (method == "Thumbnail" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ayub)"))) {
        const gchar* path = nullptr;
        guint32 box = 0;
        gboolean png = FALSE;
        g_variant_get(parameters, "(^&ayub)", &path, &box, &png);
        return box > 0 && box <= 4096 ? thumbnailOfFile(path, box, png) : nullptr;
    }
    if (!isReadingRequest(method))
        return nullptr;
    return variantWithObject(server.handleRequest(method, objectsOfChildren(parameters)), replyType);
}

int runServer(const std::vector<std::string>& workerCommand, double timeoutSeconds)
{
    workers::WorkerPool::Settings settings;
    settings.command = workerCommand;
    settings.maximumWorkers = maximumHelperWorkers();
    settings.confined = [](int landlockVersion) {
        if (landlockVersion == 0)
            std::fputs("welmo-server: this kernel has no Landlock; workers run confined without it\n", stderr);
    };
    const auto pool = std::make_shared<workers::WorkerPool>(std::move(settings));
    const auto broker = std::make_shared<WelmoBroker>(pool, timeoutSeconds);
    for (bool first = true;; first = false) {
        NSConnection& connection = NSConnection::defaultConnection();
        if (!connection.isValid()) {
            std::fprintf(stderr, first ? "welmo-server: no session bus to serve on (DBUS_SESSION_BUS_ADDRESS)\n"
                                       : "welmo-server: the session bus has gone\n");
            return 1;
        }
        if (!connection.hasRootObject()) {
            connection.setRootObject(broker, serverIntrospectionXML(), kServerInterface, kServerObjectPath);
            // Half the workers at most, so that the helper's own requests
            // always find one. Its names come before the helper's own, so
            // that a client who sees the helper finds them too.
            publishThumbnailService(connection, pool, ThumbnailCache::userCache(),
                                    std::max<std::size_t>(1, maximumHelperWorkers() / 2), timeoutSeconds);
            // A second helper that does not get the name keeps running, unreachable.
            connection.registerName(kServerBusName);
            connection.setIndependentConversationQueueing(true);
            connection.setRequestTimeout(timeoutSeconds);
            connection.setReplyTimeout(kServerTimeout);
        }
        // Returns only when the bus has closed the connection: then the
        // helper connects again, or ends when the bus itself has gone.
        NSRunLoop::currentRunLoop().run();
        g_usleep(G_USEC_PER_SEC / 10);
    }
}

} // namespace welmo
