#include "welmo/platform/ipc/connection.hpp"

#include "welmo/platform/ipc/wire.hpp"

#include <gio/gio.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace welmo {

namespace {

constexpr guint32 kDoNotQueue = 4;        // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;      // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kAlreadyOwner = 4;      // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER
constexpr std::size_t kRememberedSenders = 1024;

// Calls a method of the bus itself; the reply, or null.
GVariant* callBus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType)
{
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, nullptr);
}

// The nil form of a method's reply: an empty array, or false.
GVariant* nilReply(const GVariantType* type) { return variantWithObject(id(), type); }

} // namespace

struct NSConnection::Export {
    std::shared_ptr<NSRemoteObject> object;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    // Senders already checked, by unique name (the bus never reuses one).
    std::unordered_map<std::string, bool> senderIsSameUser;

    ~Export()
    {
        if (node)
            g_dbus_node_info_unref(node);
    }

    bool isSameUser(GDBusConnection* bus, const gchar* sender)
    {
        if (!sender)
            return true; // a peer-to-peer connection authenticated by the socket itself
        const auto known = senderIsSameUser.find(sender);
        if (known != senderIsSameUser.end())
            return known->second;
        bool same = false;
        if (GVariant* reply = callBus(bus, "GetConnectionUnixUser", g_variant_new("(s)", sender), "(u)")) {
            guint32 uid = 0;
            g_variant_get(reply, "(u)", &uid);
            same = uid == ::getuid();
            g_variant_unref(reply);
        }
        // Clients come and go for the life of the helper; forget them all
        // now and then rather than keep every name ever seen.
        if (senderIsSameUser.size() >= kRememberedSenders)
            senderIsSameUser.clear();
        senderIsSameUser.emplace(sender, same);
        return same;
    }

    static void methodCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Export*>(data);
        if (!self->isSameUser(bus, sender)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Only the user who runs this helper may call it");
            return;
        }
        const auto call = std::make_shared<NSPendingCall>(invocation, method, parameters);
        try {
            self->object->beginRequest(call);
        } catch (...) {
            call->reply(id());
        }
    }
};

NSPendingCall::NSPendingCall(GDBusMethodInvocation* invocation, std::string method, GVariant* parameters)
    : m_invocation(invocation), m_method(std::move(method)), m_parameters(g_variant_ref(parameters))
{
    if (const gchar* sender = g_dbus_method_invocation_get_sender(invocation))
        m_sender = sender;
    const GDBusMethodInfo* info = g_dbus_method_invocation_get_method_info(invocation);
    if (info && info->out_args && info->out_args[0])
        m_replyType = info->out_args[0]->signature;
    m_resultsType = "(";
    for (std::size_t i = 0; info && info->out_args && info->out_args[i]; ++i)
        m_resultsType += info->out_args[i]->signature;
    m_resultsType += ")";
}

void NSPendingCall::replyWithTuple(GVariant* tuple)
{
    if (tuple)
        g_variant_take_ref(tuple);
    if (!m_invocation) {
        if (tuple)
            g_variant_unref(tuple);
        return;
    }
    GVariantType* type = g_variant_type_new(m_resultsType.c_str());
    const bool fits = tuple && g_variant_is_of_type(tuple, type)
        && fitsInOneDBusMessage(tuple, NSConnection::kMaximumReplyBytes);
    g_variant_type_free(type);
    if (fits)
        g_dbus_method_invocation_return_value(std::exchange(m_invocation, nullptr), tuple);
    else
        replyWithError("org.freedesktop.DBus.Error.Failed", "the reply could not be made");
    if (tuple)
        g_variant_unref(tuple);
}

void NSPendingCall::replyWithError(const char* name, const std::string& message)
{
    if (m_invocation)
        g_dbus_method_invocation_return_dbus_error(std::exchange(m_invocation, nullptr), name, message.c_str());
}

NSPendingCall::~NSPendingCall()
{
    if (m_invocation)
        reply(id());
    g_variant_unref(m_parameters);
}

NSArray NSPendingCall::arguments() const { return objectsOfChildren(m_parameters); }

void NSPendingCall::reply(const id& result)
{
    if (!m_invocation)
        return;
    if (m_replyType.empty()) {
        g_dbus_method_invocation_return_value(std::exchange(m_invocation, nullptr), nullptr);
        return;
    }
    GVariantType* type = g_variant_type_new(m_replyType.c_str());
    GVariant* value = variantWithObject(result, type);
    g_variant_type_free(type);
    replyWithValue(value);
}

void NSPendingCall::replyWithValue(GVariant* value)
{
    if (value)
        g_variant_take_ref(value);
    if (!m_invocation) {
        if (value)
            g_variant_unref(value);
        return;
    }
    GDBusMethodInvocation* invocation = std::exchange(m_invocation, nullptr);
    if (m_replyType.empty()) {
        if (value)
            g_variant_unref(value);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    GVariantType* type = g_variant_type_new(m_replyType.c_str());
    if (value && !g_variant_is_of_type(value, type)) {
        g_variant_unref(value);
        value = nullptr;
    }
    GVariant* reply = value ? value : g_variant_take_ref(nilReply(type));
    GVariant* body = g_variant_ref_sink(g_variant_new_tuple(&reply, 1));
    g_variant_unref(reply);
    // A message the bus refuses would cost the helper its connection.
    if (!fitsInOneDBusMessage(body, NSConnection::kMaximumReplyBytes)) {
        g_variant_unref(body);
        GVariant* nil = nilReply(type);
        body = g_variant_ref_sink(g_variant_new_tuple(&nil, 1));
    }
    g_dbus_method_invocation_return_value(invocation, body);
    g_variant_unref(body);
    g_variant_type_free(type);
}

NSConnection::NSConnection(GDBusConnection* bus) : m_bus(bus) {}

NSConnection& NSConnection::defaultConnection()
{
    static std::unique_ptr<NSConnection> connection;
    if (!connection || !connection->isValid()) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection = connectionWithAddress(address ? address : "");
        g_free(address);
    }
    return *connection;
}

std::unique_ptr<NSConnection> NSConnection::connectionWithAddress(const std::string& address)
{
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                         | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = address.empty() ? nullptr
                                           : g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr,
                                                                                    nullptr, nullptr);
    if (bus) {
        // Losing the bus is the owner's to handle, not a reason for GLib to
        // end the process; the run loop returns so that the owner can.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) {
                             NSRunLoop::currentRunLoop().quit();
                         }),
                         nullptr);
    }
    return std::unique_ptr<NSConnection>(new NSConnection(bus));
}

bool NSConnection::isValid() const { return m_bus && !g_dbus_connection_is_closed(m_bus); }

NSConnection::~NSConnection()
{
    for (const auto& exported : m_exports)
        if (m_bus && exported->registration)
            g_dbus_connection_unregister_object(m_bus, exported->registration);
    if (m_bus)
        g_object_unref(m_bus);
}

bool NSConnection::setRootObject(std::shared_ptr<NSRemoteObject> object, const std::string& introspectionXML,
                                 const std::string& interfaceName, const std::string& objectPath)
{
    if (!m_bus || !object)
        return false;
    auto exported = std::make_unique<Export>();
    exported->object = std::move(object);
    exported->node = g_dbus_node_info_new_for_xml(introspectionXML.c_str(), nullptr);
    if (!exported->node)
        return false;
    GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(exported->node, interfaceName.c_str());
    if (!interface)
        return false;
    static const GDBusInterfaceVTable vtable = { &Export::methodCall, nullptr, nullptr, { nullptr } };
    exported->registration = g_dbus_connection_register_object(m_bus, objectPath.c_str(), interface, &vtable,
                                                               exported.get(), nullptr, nullptr);
    if (!exported->registration)
        return false;
    m_exports.push_back(std::move(exported));
    return true;
}

bool NSConnection::emitSignal(const std::string& objectPath, const std::string& interfaceName, const std::string& name,
                              GVariant* arguments)
{
    if (!m_bus) {
        if (arguments)
            g_variant_unref(g_variant_ref_sink(arguments));
        return false;
    }
    return g_dbus_connection_emit_signal(m_bus, nullptr, objectPath.c_str(), interfaceName.c_str(), name.c_str(),
                                         arguments, nullptr);
}

bool NSConnection::registerName(const std::string& name)
{
    if (!m_bus)
        return false;
    GVariant* reply = callBus(m_bus, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), "(u)");
    if (!reply)
        return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == kPrimaryOwner || answer == kAlreadyOwner;
}

NSRemoteProxy::NSRemoteProxy(GDBusConnection* bus, std::string name, std::string objectPath, std::string interfaceName,
                             double timeoutSeconds)
    : m_bus(bus), m_name(std::move(name)), m_objectPath(std::move(objectPath)),
      m_interfaceName(std::move(interfaceName)), m_timeoutMilliseconds(static_cast<int>(timeoutSeconds * 1000))
{
}

id NSRemoteProxy::call(const std::string& method, const NSArray& arguments, const std::string& argumentTypes)
{
    m_lastError.clear();
    if (!m_bus) {
        m_lastError = "no bus connection";
        return {};
    }
    if (!g_variant_type_string_is_valid(argumentTypes.c_str())) {
        m_lastError = "bad argument types " + argumentTypes;
        return {};
    }
    GVariantType* tuple = g_variant_type_new(argumentTypes.c_str());
    std::vector<GVariant*> values;
    const GVariantType* element = g_variant_type_is_tuple(tuple) ? g_variant_type_first(tuple) : nullptr;
    for (std::uint32_t i = 0; element && i < arguments.count(); ++i, element = g_variant_type_next(element)) {
        GVariant* value = variantWithObject(arguments[i], element);
        if (!value) {
            m_lastError = "argument " + std::to_string(i + 1) + " does not fit " + argumentTypes;
            break;
        }
        values.push_back(g_variant_ref_sink(value));
    }
    g_variant_type_free(tuple);
    if (!m_lastError.empty() || values.size() != arguments.count()) {
        for (GVariant* value : values)
            g_variant_unref(value);
        if (m_lastError.empty())
            m_lastError = "wrong number of arguments for " + argumentTypes;
        return {};
    }
    GVariant* parameters = g_variant_new_tuple(values.data(), values.size());
    for (GVariant* value : values)
        g_variant_unref(value);

    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, m_name.c_str(), m_objectPath.c_str(), m_interfaceName.c_str(),
                                                  method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  m_timeoutMilliseconds, nullptr, &error);
    if (!reply) {
        m_lastError = error ? error->message : "the call failed";
        if (error)
            g_error_free(error);
        return {};
    }
    id result;
    if (g_variant_n_children(reply) > 0) {
        GVariant* first = g_variant_get_child_value(reply, 0);
        result = objectWithVariant(first);
        g_variant_unref(first);
    }
    g_variant_unref(reply);
    return result;
}

bool NSRemoteProxy::nameHasOwner() const
{
    if (!m_bus)
        return false;
    GVariant* reply = callBus(m_bus, "NameHasOwner", g_variant_new("(s)", m_name.c_str()), "(b)");
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

NSRunLoop& NSRunLoop::currentRunLoop()
{
    static NSRunLoop loop;
    return loop;
}

namespace {

GMainLoop* mainLoop()
{
    static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    return loop;
}

} // namespace

void NSRunLoop::run() { g_main_loop_run(mainLoop()); }
void NSRunLoop::quit() { g_main_loop_quit(mainLoop()); }

} // namespace welmo
