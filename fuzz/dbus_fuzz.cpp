// libFuzzer target: what arrives over D-Bus, decoded into objects as the
// helper and its clients decode it, and the helper's requests unpacked from
// those objects and answered.
//
// The first byte picks what the rest is:
//   0  the serialized "(s)" arguments of RichDataWithContentsOfFile
//   1  the serialized "(ays)" arguments of writeRTFDDataToFile
//   2  a serialized "aa{sv}" reply
//   3  a serialized "b" reply
//   4  a serialized "v": a value of any type, its signature at the end
//   5  a whole D-Bus message; its member and body are the request
// The second byte's low bit asks for the value in normal form first (an
// untrusted serialization is read as it is otherwise). The paths of requests
// are swapped for files in a scratch folder, so nothing outside it is read
// or written.

#include "fuzz_support.hpp"

#include "welmo/platform/ipc/wire.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include <cstddef>
#include <cstdint>
#include <gio/gio.h>
#include <string>
#include <vector>

namespace {

using namespace welmo;

GVariant* variantOfBytes(const char* type, const std::uint8_t* bytes, std::size_t size, bool normalise)
{
    // GBytes copies into memory aligned for any type.
    GBytes* data = g_bytes_new(bytes, size);
    GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), data, FALSE));
    g_bytes_unref(data);
    if (normalise) {
        // A full reference, not a floating one.
        GVariant* normal = g_variant_get_normal_form(value);
        g_variant_unref(value);
        value = normal;
    }
    return value;
}

// The object back on the wire, as the helper sends replies, and decoded again.
void encodeAgain(const id& object, const char* type)
{
    GVariant* value = variantWithObject(object, G_VARIANT_TYPE(type));
    if (!value)
        return;
    value = g_variant_ref_sink(value);
    objectWithVariant(value);
    g_variant_unref(value);
}

// The request as the helper answers it: arguments decoded one by one, any
// that a path is read from made to name a scratch file when it is a string.
void answerRequest(const std::string& method, GVariant* parameters)
{
    std::vector<id> arguments;
    if (parameters && g_variant_is_container(parameters)) {
        const gsize count = g_variant_n_children(parameters);
        for (gsize i = 0; i < count && i < 16; ++i) {
            GVariant* child = g_variant_get_child_value(parameters, i);
            arguments.push_back(objectWithVariant(child));
            g_variant_unref(child);
        }
    }

    const std::string& scratch = fuzz::scratchFolder();
    const std::string document = scratch + "/document";
    const std::string package = scratch + "/package.rtfd";
    fuzz::removeTree(document);
    fuzz::removeTree(package);

    WelmoBackgroundServer server;
    if (method == "RichDataWithContentsOfFile" && !arguments.empty()) {
        // The file holds the text the path argument spelled.
        const NSString text = arguments[0].stringValue();
        if (!text.isNil()) {
            const std::string bytes = text.UTF8String();
            fuzz::writeFile(document, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            arguments[0] = NSString::fromUTF8(document);
        }
    } else if (method == "writeRTFDDataToFile" && arguments.size() > 1 && !arguments[1].stringValue().isNil()) {
        arguments[1] = NSString::fromUTF8(package);
    }
    const id reply = server.handleRequest(method, NSArray(arguments));
    if (method == "RichDataWithContentsOfFile") {
        encodeAgain(reply, "aa{sv}");
    } else if (method == "writeRTFDDataToFile") {
        encodeAgain(reply, "b");
        // What was written is read back as the helper would read it.
        encodeAgain(server.handleRequest("RichDataWithContentsOfFile", NSArray({ NSString::fromUTF8(package) })),
                    "aa{sv}");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2)
        return 0;
    const int kind = bytes[0] % 6;
    const bool normalise = bytes[1] & 1;
    bytes += 2;
    size -= 2;

    static const char* const kTypes[] = { "(s)", "(ays)", "aa{sv}", "b", "v" };
    if (kind < 5) {
        GVariant* value = variantOfBytes(kTypes[kind], bytes, size, normalise);
        if (kind == 0)
            answerRequest("RichDataWithContentsOfFile", value);
        else if (kind == 1)
            answerRequest("writeRTFDDataToFile", value);
        else
            encodeAgain(objectWithVariant(value), kind == 3 ? "b" : kind == 2 ? "aa{sv}" : "v");
        g_variant_unref(value);
        return 0;
    }

    GDBusMessage* message = g_dbus_message_new_from_blob(const_cast<guchar*>(bytes), size,
                                                         G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING, nullptr);
    if (!message)
        return 0;
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (body && normalise)
        body = g_variant_get_normal_form(body);
    else if (body)
        g_variant_ref(body);
    answerRequest(member ? member : "", body);
    if (body) {
        // A reply's first value, as the client decodes it.
        if (g_variant_is_container(body) && g_variant_n_children(body) > 0) {
            GVariant* first = g_variant_get_child_value(body, 0);
            objectWithVariant(first);
            g_variant_unref(first);
        }
        g_variant_unref(body);
    }
    g_object_unref(message);
    return 0;
}
