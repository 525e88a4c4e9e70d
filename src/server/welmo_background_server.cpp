#include "welmo/server/welmo_background_server.hpp"

#include "welmo/platform/richtext/text_storage.hpp"

#include <cstdio>
#include <glib.h>
#include <optional>

namespace welmo {

namespace {

// The request frame: the body's answer, or the fallback when it raises. The
// objects a body makes are its locals, so they are released on every path.
template <typename Result, typename Body>
Result answerOrFallback(Result fallback, Body body)
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

} // namespace

id WelmoBackgroundServer::RichDataWithContentsOfFile(const NSString& path)
{
    return answerOrFallback(id(), [&]() -> id {
        NSDictionary documentAttributes;
        std::optional<NSTextStorage> text = NSTextStorage::initWithPath(path, &documentAttributes);
        if (!text)
            return {};
        const std::uint32_t length = text->length();
        if (length == 0)
            return {};
        const bool attachments = text->containsAttachments();
        const NSRange whole { 0, length };
        const NSData data = attachments ? text->RTFDFromRange(whole, &documentAttributes)
                                        : text->RTFFromRange(whole, &documentAttributes);
        return dictionaryWithObjectsAndKeys({
            { data, u"Data" },
            { NSNumber::numberWithUnsignedLong(length), u"Length" },
            { NSNumber::numberWithBool(attachments), u"Rtfd" },
            { text->string(), u"String" },
            { documentAttributes, u"DocumentAttributes" },
        });
    });
}

bool WelmoBackgroundServer::writeRTFDDataToFile(const NSData& data, const NSString& path)
{
    return answerOrFallback(false, [&] {
        // The attributes the data carries are not asked for, and the package
        // is written without any.
        const std::optional<NSTextStorage> text = NSTextStorage::initWithRTFD(data, nullptr);
        if (!text)
            return false;
        const NSRange whole { 0, text->length() };
        const NSFileWrapper wrapper = text->RTFDFileWrapperFromRange(whole, nullptr);
        return wrapper.writeToFile(path, false, false);
    });
}

id WelmoBackgroundServer::handleRequest(const std::string& method, const NSArray& arguments)
{
    static const id none;
    auto argument = [&](std::uint32_t index) -> const id& { return index < arguments.count() ? arguments[index] : none; };
    if (method == "RichDataWithContentsOfFile") {
        const NSString path = argument(0).stringValue();
        return path.isNil() ? id() : RichDataWithContentsOfFile(path);
    }
    if (method == "writeRTFDDataToFile") {
        const NSData* data = argument(0).as<NSData>();
        const NSString path = argument(1).stringValue();
        if (!data || path.isNil())
            return NSNumber::numberWithBool(false);
        return NSNumber::numberWithBool(writeRTFDDataToFile(*data, path));
    }
    return {};
}

int runServer()
{
    const auto server = std::make_shared<WelmoBackgroundServer>();
    for (bool first = true;; first = false) {
        NSConnection& connection = NSConnection::defaultConnection();
        if (!connection.isValid()) {
            std::fprintf(stderr, first ? "welmo-server: no session bus to serve on (DBUS_SESSION_BUS_ADDRESS)\n"
                                       : "welmo-server: the session bus has gone\n");
            return 1;
        }
        if (!connection.hasRootObject()) {
            connection.setRootObject(server, serverIntrospectionXML(), kServerInterface, kServerObjectPath);
            // A second helper that does not get the name keeps running, unreachable.
            connection.registerName(kServerBusName);
            connection.setIndependentConversationQueueing(true);
            connection.setRequestTimeout(kServerTimeout);
            connection.setReplyTimeout(kServerTimeout);
        }
        // Returns only when the bus has closed the connection: then the
        // helper connects again, or ends when the bus itself has gone.
        NSRunLoop::currentRunLoop().run();
        g_usleep(G_USEC_PER_SEC / 10);
    }
}

} // namespace welmo
