#include "thumbnail_service.hpp"

#include "broker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <vector>

namespace welmo {

namespace {

constexpr const char* kInvalidArguments = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr std::array kMIMETypes {
    "image/jpeg", "image/png", "image/tiff", "image/gif", "image/webp", "image/bmp", "image/x-bmp", "image/x-ms-bmp",
    "image/jp2", "image/heif", "image/heic", "image/avif", "image/jxl", "image/svg+xml", "image/svg+xml-compressed",
    "application/pdf", "application/x-pdf", "application/postscript", "image/x-eps", "application/eps",
    "image/vnd.adobe.photoshop", "image/x-psd",
    "image/x-tga",
    "image/x-sgi",
    "image/x-macpaint",
    "image/x-adobe-dng", "image/x-canon-cr2", "image/x-canon-cr3", "image/x-canon-crw", "image/x-nikon-nef",
    "image/x-nikon-nrw", "image/x-sony-arw", "image/x-sony-sr2", "image/x-sony-srf", "image/x-fuji-raf",
    "image/x-olympus-orf", "image/x-panasonic-rw", "image/x-panasonic-rw2", "image/x-pentax-pef", "image/x-samsung-srw",
    "image/x-kodak-dcr", "image/x-kodak-k25", "image/x-kodak-kdc", "image/x-minolta-mrw", "image/x-sigma-x3f",
    "image/x-dcraw",
    "image/x-exr",
};

// Error codes of the thumbnail service.
enum ErrorCode : gint32 { kUnsupported = 0, kUnreadable = 2, kNotSaved = 4 };

std::vector<std::string> stringsOf(GVariant* array)
{
    std::vector<std::string> strings;
    GVariantIter iterator;
    g_variant_iter_init(&iterator, array);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iterator, "&s", &text))
        strings.emplace_back(text);
    return strings;
}

GVariant* stringArray(const std::vector<std::string>& strings)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& text : strings)
        g_variant_builder_add(&builder, "s", text.c_str());
    return g_variant_builder_end(&builder);
}

class Thumbnailer final : public NSRemoteObject, public std::enable_shared_from_this<Thumbnailer> {
public:
    Thumbnailer(NSConnection& connection, std::shared_ptr<workers::WorkerPool> pool, ThumbnailCache cache,
                std::size_t maximumAtOnce, double seconds)
        : m_connection(connection), m_pool(std::move(pool)), m_cache(std::move(cache)),
          m_maximumAtOnce(std::max<std::size_t>(1, maximumAtOnce)), m_seconds(seconds)
    {
    }

    id handleRequest(const std::string&, const NSArray&) override { return {}; }

    void beginRequest(const std::shared_ptr<NSPendingCall>& call) override
    {
        const std::string& method = call->method();
        GVariant* parameters = call->parameters();
        if (method == "Queue")
            return queue(*call);
        if (method == "Dequeue") {
            guint32 handle = 0;
            g_variant_get(parameters, "(u)", &handle);
            dequeue(handle);
            return call->replyWithTuple(g_variant_new("()"));
        }
        if (method == "GetSupported") {
            std::vector<std::string> schemes, types;
            for (const char* type : kMIMETypes) {
                schemes.emplace_back("file");
                types.emplace_back(type);
            }
            return call->replyWithTuple(g_variant_new("(@as@as)", stringArray(schemes), stringArray(types)));
        }
        if (method == "GetSchedulers")
            return call->replyWithTuple(g_variant_new("(@as)", stringArray({ "default", "foreground" })));
        if (method == "GetFlavors") {
            std::vector<std::string> names;
            for (const ThumbnailFlavor& flavor : thumbnailFlavors())
                names.emplace_back(flavor.name);
            return call->replyWithTuple(g_variant_new("(@as)", stringArray(names)));
        }
        call->replyWithError("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }

private:
    struct Item {
        std::string uri;
        std::string mimeType;
    };
    struct Handle {
        guint32 number = 0;
        const ThumbnailFlavor* flavor = nullptr;
        std::deque<Item> waiting;
        std::size_t working = 0;
        bool started = false;
        bool finished = false;
        std::vector<std::string> ready;
    };

    void queue(NSPendingCall& call)
    {
        GVariant* uris = nullptr;
        GVariant* types = nullptr;
        const gchar* flavorName = nullptr;
        const gchar* scheduler = nullptr;
        guint32 toDequeue = 0;
        g_variant_get(call.parameters(), "(@as@as&s&su)", &uris, &types, &flavorName, &scheduler, &toDequeue);
        const std::vector<std::string> uriList = stringsOf(uris), typeList = stringsOf(types);
        g_variant_unref(uris);
        g_variant_unref(types);
        const ThumbnailFlavor* flavor = thumbnailFlavorNamed(flavorName);
        const std::string_view schedulerName = scheduler;
        if (!flavor)
            return call.replyWithError(kInvalidArguments, std::string("unknown flavor '") + flavorName
                                                              + "' (normal, large, x-large or xx-large)");
        if (schedulerName != "default" && schedulerName != "foreground")
            return call.replyWithError(kInvalidArguments,
                                       std::string("unknown scheduler '") + scheduler + "' (default or foreground)");
        if (uriList.size() > kMaximumQueuedURIs)
            return call.replyWithError(kInvalidArguments, "more than " + std::to_string(kMaximumQueuedURIs) + " URIs in one call");
        if (!typeList.empty() && typeList.size() != uriList.size())
            return call.replyWithError(kInvalidArguments, "mime_types must be empty or as many as uris");
        if (toDequeue)
            dequeue(toDequeue);

        auto handle = std::make_shared<Handle>();
        handle->number = ++m_handlesMade;
        if (handle->number == 0) // never 0, which means "none"
            handle->number = ++m_handlesMade;
        handle->flavor = flavor;
        for (std::size_t i = 0; i < uriList.size(); ++i)
            handle->waiting.push_back({ uriList[i], typeList.empty() ? std::string() : typeList[i] });
        if (schedulerName == "foreground")
            m_handles.push_front(handle);
        else
            m_handles.push_back(handle);
        call.replyWithTuple(g_variant_new("(u)", handle->number));
        // Signals only after the reply that names the handle.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                if (const auto self = static_cast<std::weak_ptr<Thumbnailer>*>(data)->lock())
                    self->pump();
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<Thumbnailer>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<Thumbnailer>*>(data); });
    }

    void dequeue(guint32 number)
    {
        const auto found = std::find_if(m_handles.begin(), m_handles.end(), [&](const auto& handle) { return handle->number == number; });
        if (found == m_handles.end())
            return;
        const std::shared_ptr<Handle> handle = *found;
        handle->waiting.clear();
        finish(handle);
    }

    void emit(const char* name, GVariant* arguments)
    {
        m_connection.emitSignal(kThumbnailerObjectPath, kThumbnailerInterface, name, arguments);
    }

    void fail(Handle& handle, const std::string& uri, ErrorCode code, const char* message)
    {
        if (handle.finished)
            return;
        emit("Error", g_variant_new("(u@asis)", handle.number, stringArray({ uri }), code, message));
    }

    void finish(const std::shared_ptr<Handle>& handle)
    {
        if (handle->finished)
            return;
        if (!handle->ready.empty())
            emit("Ready", g_variant_new("(u@as)", handle->number, stringArray(std::exchange(handle->ready, {}))));
        handle->finished = true;
        emit("Finished", g_variant_new("(u)", handle->number));
        std::erase(m_handles, handle);
    }

    void finishIfDone(const std::shared_ptr<Handle>& handle)
    {
        if (!handle->finished && handle->waiting.empty() && handle->working == 0)
            finish(handle);
    }

    // Starts waiting items, oldest handle first, as far as the limit allows;
    // items answered from the cache or refused at once take no worker.
    void pump()
    {
        for (std::size_t at = 0; at < m_handles.size() && m_working < m_maximumAtOnce;) {
            const std::shared_ptr<Handle> handle = m_handles[at];
            if (!handle->started) {
                handle->started = true;
                emit("Started", g_variant_new("(u)", handle->number));
            }
            while (!handle->waiting.empty() && m_working < m_maximumAtOnce) {
                const Item item = std::move(handle->waiting.front());
                handle->waiting.pop_front();
                start(handle, item);
            }
            flushReady(*handle);
            const bool removed = !handle->finished && handle->waiting.empty() && handle->working == 0;
            finishIfDone(handle);
            if (!removed)
                ++at;
        }
    }

    void flushReady(Handle& handle)
    {
        if (!handle.ready.empty() && !handle.finished)
            emit("Ready", g_variant_new("(u@as)", handle.number, stringArray(std::exchange(handle.ready, {}))));
    }

    void start(const std::shared_ptr<Handle>& handle, const Item& item)
    {
        const std::optional<std::string> path = pathOfFileURI(item.uri);
        if (!path)
            return fail(*handle, item.uri, kUnsupported, "not a local file:// URI");
        workers::Descriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat status {};
        if (!file || ::fstat(file.get(), &status) != 0)
            return fail(*handle, item.uri, kUnreadable, "the file cannot be opened");
        if (!S_ISREG(status.st_mode))
            return fail(*handle, item.uri, kUnsupported, "not a regular file");
        OriginalFile original { item.uri, std::int64_t(status.st_mtime), std::uint64_t(status.st_size), item.mimeType };
        if (m_cache.hasThumbnail(*handle->flavor, original)) {
            handle->ready.push_back(item.uri);
            return;
        }
        if (m_cache.hasFailed(original))
            return fail(*handle, item.uri, kUnreadable, "not a picture this program reads (unchanged since it last failed)");

        workers::WorkerRequest request { "Thumbnail", "(uay)",
                                         workers::VariantRef(g_variant_new("(^ayub)", path->c_str(),
                                                                           guint32(handle->flavor->pixels), TRUE)),
                                         *path, std::move(file), {} };
        ++m_working;
        ++handle->working;
        const std::weak_ptr<Thumbnailer> self = weak_from_this();
        m_pool->submit(std::move(request), "thumbnail " + item.uri, m_seconds,
                       [self, handle, original](workers::VariantRef reply) {
                           if (const auto thumbnailer = self.lock())
                               thumbnailer->made(handle, original, std::move(reply));
                       });
    }

    void made(const std::shared_ptr<Handle>& handle, const OriginalFile& original, workers::VariantRef reply)
    {
        --m_working;
        --handle->working;
        guint32 status = kThumbnailNotAnImage;
        GVariant* bytes = nullptr;
        if (reply)
            g_variant_get(reply.get(), "(u@ay)", &status, &bytes);
        gsize length = 0;
        const auto* png = bytes ? static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1)) : nullptr;
        if (status == kThumbnailMade && length > 0) {
            if (m_cache.writeThumbnail(*handle->flavor, original, { png, length }))
                handle->ready.push_back(original.uri);
            else
                fail(*handle, original.uri, kNotSaved, "the thumbnail cannot be saved");
        } else {
            m_cache.writeFailure(original);
            fail(*handle, original.uri, kUnreadable, "not a picture this program reads");
        }
        if (bytes)
            g_variant_unref(bytes);
        pump();
        finishIfDone(handle);
    }

    NSConnection& m_connection;
    std::shared_ptr<workers::WorkerPool> m_pool;
    ThumbnailCache m_cache;
    std::size_t m_maximumAtOnce;
    double m_seconds;
    std::deque<std::shared_ptr<Handle>> m_handles;
    guint32 m_handlesMade = 0;
    std::size_t m_working = 0;
};

class CacheKeeper final : public NSRemoteObject {
public:
    explicit CacheKeeper(ThumbnailCache cache) : m_cache(std::move(cache)) {}

    id handleRequest(const std::string&, const NSArray&) override { return {}; }

    void beginRequest(const std::shared_ptr<NSPendingCall>& call) override
    {
        const std::string& method = call->method();
        GVariant* first = g_variant_get_child_value(call->parameters(), 0);
        const std::vector<std::string> uris = stringsOf(first);
        g_variant_unref(first);
        if (method == "Move" || method == "Copy") {
            GVariant* second = g_variant_get_child_value(call->parameters(), 1);
            const std::vector<std::string> targets = stringsOf(second);
            g_variant_unref(second);
            if (targets.size() != uris.size())
                return call->replyWithError(kInvalidArguments, "from_uris and to_uris must be as many");
            for (std::size_t i = 0; i < uris.size(); ++i) {
                if (!pathOfFileURI(uris[i]) || !pathOfFileURI(targets[i]))
                    continue;
                if (method == "Move")
                    m_cache.move(uris[i], targets[i]);
                else
                    m_cache.copy(uris[i], targets[i]);
            }
        } else if (method == "Delete") {
            for (const std::string& uri : uris)
                if (pathOfFileURI(uri))
                    m_cache.remove(uri);
        } else if (method == "Cleanup") {
            guint32 since = 0;
            g_variant_get_child(call->parameters(), 1, "u", &since);
            std::vector<std::string> bases;
            std::copy_if(uris.begin(), uris.end(), std::back_inserter(bases),
                         [](const std::string& uri) { return pathOfFileURI(uri).has_value(); });
            // Base URIs that are all refused clean nothing, rather than everything.
            if (bases.size() == uris.size())
                m_cache.cleanup(bases, since);
        } else {
            return call->replyWithError("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
        }
        call->replyWithTuple(g_variant_new("()"));
    }

private:
    ThumbnailCache m_cache;
};

} // namespace

std::span<const char* const> thumbnailMIMETypes() { return kMIMETypes; }

std::string thumbnailerEntry(const std::string& welmoPath)
{
    std::string types;
    for (const char* type : kMIMETypes)
        types += std::string(type) + ";";
    return "[Thumbnailer Entry]\nTryExec=" + welmoPath + "\nExec=" + welmoPath + " thumbnail -s %s %i %o\nMimeType="
        + types + "\n";
}

void publishThumbnailService(NSConnection& connection, std::shared_ptr<workers::WorkerPool> pool, ThumbnailCache cache,
                             std::size_t maximumAtOnce, double seconds)
{
    connection.addObject(std::make_shared<Thumbnailer>(connection, std::move(pool), cache, maximumAtOnce, seconds),
                         thumbnailerIntrospectionXML(), kThumbnailerInterface, kThumbnailerObjectPath);
    connection.addObject(std::make_shared<CacheKeeper>(cache), thumbnailCacheIntrospectionXML(), kThumbnailCacheInterface,
                         kThumbnailCacheObjectPath);
    connection.registerName(kThumbnailerBusName);
    connection.registerName(kThumbnailCacheBusName);
}

} // namespace welmo
