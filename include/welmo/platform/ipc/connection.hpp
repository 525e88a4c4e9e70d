#pragma once
// Named connections on D-Bus (GDBus) and the run loop (GMainLoop).
//
// A process vends one root object under a well-known bus name; clients call
// its methods and always get a result. The methods, their arguments and their
// wire types come from the interface's introspection XML (see wire.hpp for
// how objects travel). Only peers of the same user are served; calls from
// others get an access-denied error. A reply too large for one D-Bus message
// is answered with the method's nil form instead (an empty array, or false),
// so that the bus never drops the connection for it.

#include "welmo/platform/foundation/objects.hpp"

#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace welmo {

// A call being answered. It answers once, from the run loop's thread, at
// once or later; one dropped unanswered answers nil.
class NSPendingCall {
public:
    NSPendingCall(GDBusMethodInvocation* invocation, std::string method, GVariant* parameters);
    ~NSPendingCall();
    NSPendingCall(const NSPendingCall&) = delete;
    NSPendingCall& operator=(const NSPendingCall&) = delete;

    // The caller's unique bus name; empty on a peer-to-peer connection.
    const std::string& sender() const { return m_sender; }
    const std::string& method() const { return m_method; }
    // The arguments as they came, a tuple; and as objects.
    GVariant* parameters() const { return m_parameters; }
    NSArray arguments() const;
    // The reply's wire type ("aa{sv}"), empty for a method that answers nothing.
    const std::string& replyType() const { return m_replyType; }

    // Answers an object, packed as the reply type says.
    void reply(const id& result);
    // Answers a value of the reply type (a new or floating reference, taken);
    // null or a value of another type answers nil.
    void replyWithValue(GVariant* value);
    // Answers the whole tuple of a method with several results (taken); one
    // of another type answers a D-Bus error.
    void replyWithTuple(GVariant* tuple);
    // Answers a D-Bus error, such as "org.freedesktop.DBus.Error.InvalidArgs".
    void replyWithError(const char* name, const std::string& message);
    bool hasReplied() const { return m_invocation == nullptr; }

private:
    GDBusMethodInvocation* m_invocation;
    std::string m_sender, m_method, m_replyType, m_resultsType;
    GVariant* m_parameters;
};

// The object a connection vends: one call per request, arguments in order.
class NSRemoteObject {
public:
    virtual ~NSRemoteObject() = default;
    virtual id handleRequest(const std::string& method, const NSArray& arguments) = 0;
    // Every request starts here; unless overridden, it answers what
    // handleRequest answers, at once.
    virtual void beginRequest(const std::shared_ptr<NSPendingCall>& call)
    {
        call->reply(handleRequest(call->method(), call->arguments()));
    }
};

class NSConnection {
public:
    // The largest reply sent: D-Bus messages hold 128 MiB at most, headers included.
    static constexpr std::size_t kMaximumReplyBytes = (std::size_t(128) << 20) - (std::size_t(64) << 10);

    // The thread's connection to the session bus; invalid when there is none.
    // Once the bus has closed it, the next call connects again.
    static NSConnection& defaultConnection();
    // A connection to the bus at a D-Bus address; invalid when it cannot be
    // reached. When the bus closes a connection, the run loop returns.
    static std::unique_ptr<NSConnection> connectionWithAddress(const std::string& address);

    ~NSConnection();
    NSConnection(const NSConnection&) = delete;
    NSConnection& operator=(const NSConnection&) = delete;

    // Connected and not closed.
    bool isValid() const;
    bool hasRootObject() const { return !m_exports.empty(); }
    GDBusConnection* bus() const { return m_bus; }

    // Vends the object at objectPath with the interface described by the XML.
    bool setRootObject(std::shared_ptr<NSRemoteObject> object, const std::string& introspectionXML,
                       const std::string& interfaceName, const std::string& objectPath);
    // Vends one more object, the same way, beside the root object.
    bool addObject(std::shared_ptr<NSRemoteObject> object, const std::string& introspectionXML,
                   const std::string& interfaceName, const std::string& objectPath)
    {
        return setRootObject(std::move(object), introspectionXML, interfaceName, objectPath);
    }
    // Sends a signal of an interface from objectPath to every peer that
    // listens; arguments is a tuple (a floating reference is taken).
    bool emitSignal(const std::string& objectPath, const std::string& interfaceName, const std::string& name,
                    GVariant* arguments);
    // Asks for the well-known name without queueing: YES when this process
    // now owns it. A process that does not get the name keeps running.
    bool registerName(const std::string& name);
    void setIndependentConversationQueueing(bool independent) { m_independentQueueing = independent; }
    void setRequestTimeout(double seconds) { m_requestTimeout = seconds; }
    void setReplyTimeout(double seconds) { m_replyTimeout = seconds; }
    double requestTimeout() const { return m_requestTimeout; }
    double replyTimeout() const { return m_replyTimeout; }

private:
    explicit NSConnection(GDBusConnection* bus);
    struct Export;

    GDBusConnection* m_bus = nullptr;
    std::vector<std::unique_ptr<Export>> m_exports;
    bool m_independentQueueing = false;
    double m_requestTimeout = 10.0;
    double m_replyTimeout = 10.0;
};

// The client's side: calls on the root object that a process vends under a
// name. A call that fails (no such name, time-out, refused) answers nil and
// leaves the reason in lastError().
class NSRemoteProxy {
public:
    NSRemoteProxy(GDBusConnection* bus, std::string name, std::string objectPath, std::string interfaceName,
                  double timeoutSeconds = 10.0);

    id call(const std::string& method, const NSArray& arguments, const std::string& argumentTypes);
    const std::string& lastError() const { return m_lastError; }
    void setTimeout(double seconds) { m_timeoutMilliseconds = static_cast<int>(seconds * 1000); }
    // Whether the name has an owner on the bus now.
    bool nameHasOwner() const;

private:
    GDBusConnection* m_bus;
    std::string m_name, m_objectPath, m_interfaceName;
    int m_timeoutMilliseconds;
    std::string m_lastError;
};

class NSRunLoop {
public:
    static NSRunLoop& currentRunLoop();
    // Serves the thread's sources until the loop is quit.
    void run();
    void quit();
};

} // namespace welmo
