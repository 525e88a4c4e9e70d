/*
 * Gives a caller a connection to the helper over D-Bus and turns method calls into messages to it.
 * Connecting first tries the session bus named in the environment; if no helper runs or can be
 * activated there, it starts a dbus-daemon of its own, launches the helper on it and polls until
 * the helper owns its name. The processes started this way belong to the PrivateBus, which the
 * client then holds, so they end with the client. Failures come back as null or empty results,
 * with a text in the optional error string.
 */
#include "welmo/server/welmo_client.hpp"

#include "welmo/server/welmo_background_server.hpp"

#include <chrono>
#include <csignal>
#include <gio/gio.h>
#include <sys/prctl.h>
#include <thread>

namespace welmo {

namespace {

constexpr auto kHelperStartLimit = std::chrono::seconds(10);

// Takes ownership of error and frees it, so the text is copied first. A null error gives the
// fallback.
std::string messageOf(GError* error, const char* fallback)
{
    std::string message = error ? error->message : fallback;
    if (error)
        g_error_free(error);
    return message;
}

} // namespace

// Owns one reference to a child process and ends that child when destroyed. It is held through
// unique_ptr, so growth of the vector moves pointers and stops nobody.
struct PrivateBus::Process {
    GSubprocess* process = nullptr;
    ~Process()
    {
        // Null in the empty entry that stop() leaves behind.
        if (!process)
            return;
        // The identifier is null once the child has ended and been reaped, so there is nothing
        // left to signal.
        if (g_subprocess_get_identifier(process)) {
            g_subprocess_send_signal(process, SIGTERM);
            // Blocks without a time limit until the child has ended, which makes the order of
            // destruction the order of shutdown.
            g_subprocess_wait(process, nullptr, nullptr);
        }
        g_object_unref(process);
    }
};

namespace {

// Runs in each child before exec: the child ends when its parent does, so a
// client that crashes leaves no bus or helper behind.
void dieWithParent(gpointer)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

GSubprocessLauncher* newLauncher(GSubprocessFlags flags)
{
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
    g_subprocess_launcher_set_child_setup(launcher, dieWithParent, nullptr, nullptr);
    return launcher;
}

} // namespace

std::unique_ptr<PrivateBus> PrivateBus::start(std::string* error)
{
    std::unique_ptr<PrivateBus> bus(new PrivateBus);
    GError* failure = nullptr;
    // With --nofork the daemon stays our direct child, so signals and waits reach it; the address
    // goes to descriptor 1, the pipe read below.
    const char* argv[] = { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr };
    GSubprocessLauncher* launcher
        = newLauncher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    GSubprocess* daemon = g_subprocess_launcher_spawnv(launcher, argv, &failure);
    g_object_unref(launcher);
    if (!daemon) {
        if (error)
            *error = "cannot start dbus-daemon: " + messageOf(failure, "unknown error");
        return nullptr;
    }
    // Handed to the bus before the address is read, so that the early return below also stops the
    // daemon. It takes index 0, and the first spawned helper gets index 1.
    auto process = std::make_unique<Process>();
    process->process = daemon;
    bus->m_processes.push_back(std::move(process));

    // The daemon prints its address on one line once it listens.
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
    gsize length = 0;
    // Blocks until a line or the end of the stream arrives. At the end the line is null and no
    // error is set, hence the fallback "it stopped".
    gchar* line = g_data_input_stream_read_line(lines, &length, nullptr, &failure);
    g_object_unref(lines);
    if (!line || !length) {
        if (error)
            *error = "dbus-daemon gave no address: " + messageOf(failure, "it stopped");
        g_free(line);
        return nullptr;
    }
    bus->m_address.assign(line, length);
    g_free(line);
    return bus;
}

PrivateBus::~PrivateBus()
{
    // Helpers first, then the daemon.
    while (!m_processes.empty())
        m_processes.pop_back();
}

// Answers the child's index in m_processes, which isRunning() and stop() take. An empty argv
// answers nullopt and leaves error untouched.
std::optional<std::size_t> PrivateBus::spawn(const std::vector<std::string>& argv, std::string* error)
{
    if (argv.empty())
        return std::nullopt;
    GSubprocessLauncher* launcher = newLauncher(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    // Set for the child alone; this process keeps its own environment.
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
    // Borrows the strings of argv and ends with the null pointer that spawnv needs.
    std::vector<const char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(argument.c_str());
    arguments.push_back(nullptr);
    GError* failure = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, arguments.data(), &failure);
    g_object_unref(launcher);
    if (!child) {
        if (error)
            *error = "cannot start " + argv[0] + ": " + messageOf(failure, "unknown error");
        return std::nullopt;
    }
    auto process = std::make_unique<Process>();
    process->process = child;
    m_processes.push_back(std::move(process));
    return m_processes.size() - 1;
}

bool PrivateBus::isRunning(std::size_t index) const
{
    // GLib reaps its children as they end; an ended one has no identifier.
    return index < m_processes.size() && g_subprocess_get_identifier(m_processes[index]->process) != nullptr;
}

void PrivateBus::stop(std::size_t index)
{
    // The entry is replaced, not erased, so the indices of later processes stay valid.
    if (index < m_processes.size())
        m_processes[index] = std::make_unique<Process>(); // the old one is stopped as it goes
}

// Members are initialised in the order of their declaration, so m_connection must be declared
// before m_proxy, which reads the bus from it.
WelmoClient::WelmoClient(std::unique_ptr<NSConnection> connection, std::unique_ptr<PrivateBus> privateBus)
    : m_privateBus(std::move(privateBus)), m_connection(std::move(connection)),
      m_proxy(m_connection->bus(), kServerBusName, kServerObjectPath, kServerInterface, kServerTimeout)
{
}

std::unique_ptr<WelmoClient> WelmoClient::connect(const std::vector<std::string>& serverCommand, std::string* error)
{
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        auto connection = NSConnection::connectionWithAddress(address);
        if (connection->isValid()) {
            std::unique_ptr<WelmoClient> client(new WelmoClient(std::move(connection), nullptr));
            // A helper that is running, or one the bus can start for us.
            if (client->proxy().nameHasOwner())
                return client;
            // Waits at most 10 seconds. A failed call leaves names null, which counts as not
            // activatable and leads to the private bus.
            GVariant* names = g_dbus_connection_call_sync(client->m_connection->bus(), "org.freedesktop.DBus",
                                                          "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                          "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            bool activatable = false;
            if (names) {
                GVariant* list = g_variant_get_child_value(names, 0);
                const gchar** all = g_variant_get_strv(list, nullptr);
                for (const gchar** name = all; name && *name; ++name)
                    activatable = activatable || g_strcmp0(*name, kServerBusName) == 0;
                // Frees only the array; its strings belong to list, which therefore has to outlive
                // the loop.
                g_free(all);
                g_variant_unref(list);
                g_variant_unref(names);
            }
            if (activatable)
                return client;
        }
    }
    return connectPrivately(serverCommand, error);
}

std::unique_ptr<WelmoClient> WelmoClient::connectPrivately(const std::vector<std::string>& serverCommand,
                                                           std::string* error)
{
    auto bus = PrivateBus::start(error);
    if (!bus)
        return nullptr;
    const auto helper = bus->spawn(serverCommand, error);
    if (!helper)
        return nullptr;
    auto connection = NSConnection::connectionWithAddress(bus->address());
    if (!connection->isValid()) {
        if (error)
            *error = "cannot reach the private bus at " + bus->address();
        return nullptr;
    }
    // The client owns the bus from here on. The helper is known by index, so the move does not
    // disturb it.
    std::unique_ptr<WelmoClient> client(new WelmoClient(std::move(connection), std::move(bus)));
    // Wait until the helper owns its name.
    const auto deadline = std::chrono::steady_clock::now() + kHelperStartLimit;
    while (!client->proxy().nameHasOwner()) {
        // A helper that has exited ends the wait at once instead of using up the whole limit.
        if (!client->privateBus()->isRunning(*helper) || std::chrono::steady_clock::now() > deadline) {
            if (error)
                *error = "the helper did not come up on the private bus";
            // Dropping the client also stops the helper and then the daemon.
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client;
}

id WelmoClient::ImageWithContentsOfFile(const NSString& path)
{
    return m_proxy.call("ImageWithContentsOfFile", NSArray { path }, "(s)");
}

id WelmoClient::ImageAndPDFWithContentsOfFile(const NSString& path)
{
    return m_proxy.call("ImageAndPDFWithContentsOfFile", NSArray { path }, "(s)");
}

NSData WelmoClient::PDFImageRepOfFile(const NSString& path)
{
    const id reply = m_proxy.call("PDFImageRepOfFile", NSArray { path }, "(s)");
    // Points into reply, so the data is copied out before reply goes. A reply of another type
    // gives empty data.
    const NSData* data = reply.as<NSData>();
    return data ? *data : NSData();
}

id WelmoClient::RichDataWithContentsOfFile(const NSString& path)
{
    return m_proxy.call("RichDataWithContentsOfFile", NSArray { path }, "(s)");
}

std::optional<bool> WelmoClient::writeRTFDDataToFile(const NSData& data, const NSString& path)
{
    const id reply = m_proxy.call("writeRTFDDataToFile", NSArray { data, path }, "(ays)");
    // Separates a failed call, nullopt, from an answer: false means that the helper replied with a
    // false number or with something that is no number.
    if (!m_proxy.lastError().empty())
        return std::nullopt;
    const NSNumber* written = reply.as<NSNumber>();
    return written && written->boolValue();
}

} // namespace welmo
