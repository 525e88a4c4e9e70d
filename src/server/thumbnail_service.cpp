#include "thumbnail_service.hpp"

#include "broker.hpp"
#include "thumbnailer_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace welmo {

namespace {

constexpr const char* kInvalidArguments = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr std::array kMIMETypes {
    "image/jpeg", "image/png", "image/tiff", "image/gif", "image/webp", "image/bmp", "image/x-bmp", "image/x-ms-bmp",
    "image/jp2", "image/heif", "image/heic", "image/avif", "image/jxl", "image/svg+xml", "image/svg+xml-compressed",
    "application/pdf", "application/x-pdf", "application/postscript", "image/x-eps", "application/eps",
    "image/vnd.adobe.photoshop", "image/x-psd", "image/x-tga", "image/x-sgi", "image/x-macpaint",
    "image/vnd.microsoft.icon", "image/x-icon", "image/x-win-bitmap", "image/x-icns", "image/x-portable-bitmap",
    "image/x-portable-graymap", "image/x-portable-pixmap", "image/x-portable-anymap", "image/x-portable-arbitrarymap",
    "image/qoi", "image/x-qoi", "image/x-xbitmap", "image/x-xpixmap",
    "image/vnd.radiance",
    "image/x-adobe-dng", "image/x-canon-cr2", "image/x-canon-cr3", "image/x-canon-crw", "image/x-nikon-nef",
    "image/x-nikon-nrw", "image/x-sony-arw", "image/x-sony-sr2", "image/x-sony-srf", "image/x-fuji-raf",
    "image/x-olympus-orf", "image/x-panasonic-rw", "image/x-panasonic-rw2", "image/x-pentax-pef", "image/x-samsung-srw",
    "image/x-kodak-dcr", "image/x-kodak-k25", "image/x-kodak-kdc", "image/x-minolta-mrw", "image/x-sigma-x3f",
    "image/x-dcraw",
    "image/x-exr",
    // Previews: documents laid out, pictures stored in packages, fonts.
    "application/rtf", "text/rtf", "text/html", "application/xhtml+xml", "text/plain",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation", "application/vnd.oasis.opendocument.graphics",
    "application/epub+zip", "application/vnd.comicbook+zip", "application/x-cbz",
    "font/ttf", "font/otf", "font/collection", "font/woff", "font/woff2", "application/x-font-ttf",
    "application/x-font-otf", "application/x-font-type1", "application/x-font-pcf",
};

// Error codes of the thumbnail service: the file's type or place is not
// one it serves; an unexpected failure, not the file's (the time-out came
// before a worker was free); the file could not be read as a picture (or
// ended two workers in a row); the thumbnail could not be saved.
enum ErrorCode : gint32 { kUnsupported = 0, kUnexpected = 1, kUnreadable = 2, kNotSaved = 4 };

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
          m_maximumAtOnce(std::max<std::size_t>(1, maximumAtOnce)), m_seconds(seconds),
          m_installed(installedThumbnailers())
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
            for (const std::string& type : m_installed.mimeTypes())
                if (!isOwnType(type)) {
                    schemes.emplace_back("file");
                    types.push_back(type);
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

    // A thumbnail being made, and the handles waiting for it: a URI queued
    // again in the same flavor (a file manager asks four times as it opens a
    // folder) waits for the thumbnail already coming.
    struct Making {
        const ThumbnailFlavor* flavor = nullptr;
        std::string path;
        OriginalFile original;
        std::vector<std::shared_ptr<Handle>> handles;
        bool retried = false;
        bool package = false; // an RTFD folder
    };
    using MakingKey = std::pair<const ThumbnailFlavor*, std::string>;

    void start(const std::shared_ptr<Handle>& handle, const Item& item)
    {
        const std::optional<std::string> path = pathOfFileURI(item.uri);
        if (!path)
            return fail(*handle, item.uri, kUnsupported, "not a local file:// URI");
        workers::Descriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat status {};
        if (!file || ::fstat(file.get(), &status) != 0)
            return fail(*handle, item.uri, kUnreadable, "the file cannot be opened");
        // An RTFD package is a folder; its worker may read inside it.
        const bool package = S_ISDIR(status.st_mode) && path->ends_with(".rtfd");
        if (!S_ISREG(status.st_mode) && !package)
            return fail(*handle, item.uri, kUnsupported, "not a regular file");
        OriginalFile original { item.uri, std::int64_t(status.st_mtime), std::uint64_t(status.st_size), item.mimeType };
        if (m_cache.hasThumbnail(*handle->flavor, original)) {
            handle->ready.push_back(item.uri);
            return;
        }
        if (m_cache.hasFailed(original))
            return fail(*handle, item.uri, kUnreadable, "not a picture this program reads (unchanged since it last failed)");

        ++handle->working;
        auto& making = m_making[MakingKey { handle->flavor, item.uri }];
        if (making) {
            making->handles.push_back(handle);
            return;
        }
        making = std::make_shared<Making>(Making { handle->flavor, *path, std::move(original), { handle }, false, package });
        if (!isOwnType(item.mimeType))
            if (const ThumbnailerEntry* entry = m_installed.entryForType(item.mimeType))
                return startInstalled(making, *entry, std::move(file));
        submit(making, std::move(file));
    }

    static bool isOwnType(std::string_view type)
    {
        return std::find(kMIMETypes.begin(), kMIMETypes.end(), type) != kMIMETypes.end();
    }

    // A type the desktop's own thumbnailer serves: its program runs
    // confined, from this process (never in a worker that reads files for
    // us), on a thread of its own; what it wrote is read as any picture by a
    // worker, which makes the thumbnail.
    void startInstalled(const std::shared_ptr<Making>& making, const ThumbnailerEntry& entry, workers::Descriptor file)
    {
        ++m_working;
        const std::weak_ptr<Thumbnailer> self = weak_from_this();
        auto run = [self, making, entry, file = std::move(file), path = making->path, uri = making->original.uri,
                    pixels = unsigned(making->flavor->pixels), seconds = m_seconds]() {
            auto output = std::make_shared<ThumbnailerOutput>(runThumbnailer(entry, file, path, uri, pixels, seconds));
            auto back = new std::function<void()>([self, making, output] {
                if (const auto thumbnailer = self.lock())
                    thumbnailer->installedMade(making, std::move(*output));
            });
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                back, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        };
        try {
            std::thread(std::move(run)).detach();
        } catch (const std::system_error&) {
            ThumbnailerOutput none;
            none.reason = "no thread to run the thumbnailer on";
            installedMade(making, std::move(none));
        }
    }

    void installedMade(const std::shared_ptr<Making>& making, ThumbnailerOutput output)
    {
        --m_working;
        if (output.picture) {
            // The picture, not the original, is what the worker reads, once:
            // a worker that ends on it is the verdict.
            making->path = output.path;
            making->retried = true;
            return submit(making, std::move(output.picture));
        }
        m_making.erase(MakingKey { making->flavor, making->original.uri });
        m_cache.writeFailure(making->original);
        for (const auto& handle : making->handles) {
            fail(*handle, making->original.uri, kUnreadable, output.reason.c_str());
            --handle->working;
        }
        pump();
        for (const auto& handle : making->handles)
            finishIfDone(handle);
    }

    void submit(const std::shared_ptr<Making>& making, workers::Descriptor file)
    {
        workers::WorkerRequest request { "Thumbnail", "(uay)",
                                         workers::VariantRef(g_variant_new("(^ayub)", making->path.c_str(),
                                                                           guint32(making->flavor->pixels), TRUE)),
                                         making->path, std::move(file), {} };
        // A package is read inside itself, a web page with the pictures
        // beside it, as they are for the helper's rich text.
        const auto endsWith = [&](std::string_view end) { return making->path.ends_with(end); };
        if (making->package || endsWith(".html") || endsWith(".htm") || endsWith(".xhtml"))
            request.readableFolder = workers::documentFolder(request.file);
        ++m_working;
        const std::weak_ptr<Thumbnailer> self = weak_from_this();
        m_pool->submit(std::move(request), "thumbnail " + making->original.uri, m_seconds,
                       [self, making](workers::VariantRef reply, workers::WorkerPool::Ending ending) {
                           if (const auto thumbnailer = self.lock())
                               thumbnailer->made(making, std::move(reply), ending);
                       });
    }

    void made(const std::shared_ptr<Making>& making, workers::VariantRef reply, workers::WorkerPool::Ending ending)
    {
        --m_working;
        using Ending = workers::WorkerPool::Ending;
        const OriginalFile& original = making->original;
        const auto waiting = [&] {
            return std::any_of(making->handles.begin(), making->handles.end(), [](const auto& handle) { return !handle->finished; });
        };
        // One worker's end is no verdict on the file: it is tried once more,
        // and only a file that ends two workers in a row is recorded as one
        // that cannot be read.
        if (ending == Ending::WorkerEnded && !making->retried && waiting()) {
            making->retried = true;
            workers::Descriptor file(::open(making->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
            if (file)
                return submit(making, std::move(file));
        }
        m_making.erase(MakingKey { making->flavor, original.uri });
        const bool secondEnd = ending == Ending::WorkerEnded && making->retried;
        const auto tell = [&](ErrorCode code, const char* message) {
            for (const auto& handle : making->handles)
                fail(*handle, original.uri, code, message);
        };
        if (ending != Ending::Answered && !secondEnd) {
            tell(ending == Ending::NotStarted ? kUnexpected : kUnreadable,
                 ending == Ending::NotStarted ? "no reader was free to read the file in time" : "the file cannot be opened");
        } else {
            guint32 status = kThumbnailNotAnImage;
            GVariant* bytes = nullptr;
            if (reply)
                g_variant_get(reply.get(), "(u@ay)", &status, &bytes);
            gsize length = 0;
            const auto* png = bytes ? static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1)) : nullptr;
            if (status == kThumbnailMade && length > 0) {
                if (m_cache.writeThumbnail(*making->flavor, original, { png, length })) {
                    for (const auto& handle : making->handles)
                        handle->ready.push_back(original.uri);
                } else {
                    tell(kNotSaved, "the thumbnail cannot be saved");
                }
            } else {
                m_cache.writeFailure(original);
                // A preview that cannot be shown says why, in a line of UTF-8
                // (a worker's words are checked like any of its answers).
                const bool said = status == kThumbnailNotDrawn && length > 0 && length <= 200
                    && g_utf8_validate(reinterpret_cast<const char*>(png), gssize(length), nullptr)
                    && !std::memchr(png, '\n', length);
                const std::string reason = said ? std::string(reinterpret_cast<const char*>(png), length)
                    : secondEnd                 ? "not a picture this program reads (its reader ended twice)"
                                                : "not a picture this program reads";
                tell(kUnreadable, reason.c_str());
            }
            if (bytes)
                g_variant_unref(bytes);
        }
        for (const auto& handle : making->handles)
            --handle->working;
        pump();
        for (const auto& handle : making->handles) {
            flushReady(*handle);
            finishIfDone(handle);
        }
    }

    NSConnection& m_connection;
    std::shared_ptr<workers::WorkerPool> m_pool;
    ThumbnailCache m_cache;
    std::size_t m_maximumAtOnce;
    double m_seconds;
    std::deque<std::shared_ptr<Handle>> m_handles;
    guint32 m_handlesMade = 0;
    std::size_t m_working = 0;
    std::map<MakingKey, std::shared_ptr<Making>> m_making;
    InstalledThumbnailers m_installed;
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
