#pragma once
// The client's side of the helper: calls over the session bus, or over a
// private bus with a helper of its own where there is no session bus.

#include "welmo/platform/ipc/connection.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// A dbus-daemon of our own, and the processes started on it; all of them are
// stopped with it.
class PrivateBus {
public:
    // Starts `dbus-daemon --session`; null (and the reason in error) when it
    // cannot be started.
    static std::unique_ptr<PrivateBus> start(std::string* error);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }
    // Starts a process (no shell) whose session bus is this one; its index,
    // or nullopt when it cannot be started.
    std::optional<std::size_t> spawn(const std::vector<std::string>& argv, std::string* error);
    // Whether the process is still running.
    bool isRunning(std::size_t index) const;
    // Stops one process (0 is the daemon) and waits for it to end.
    void stop(std::size_t index);

private:
    PrivateBus() = default;
    struct Process;
    std::vector<std::unique_ptr<Process>> m_processes; // the daemon first
    std::string m_address;
};

class WelmoClient {
public:
    // Reaches the helper on the session bus; where there is no session bus,
    // or nothing there answers to the helper's name, brings up a private bus
    // and a helper started with serverCommand. Null and a reason when neither works.
    static std::unique_ptr<WelmoClient> connect(const std::vector<std::string>& serverCommand, std::string* error);
    // Always a private bus and a helper of its own.
    static std::unique_ptr<WelmoClient> connectPrivately(const std::vector<std::string>& serverCommand,
                                                         std::string* error);

    // The helper's requests. A nil reply (or nullopt for the write) with an
    // empty lastError() is the helper's answer; otherwise the call failed.
    id ImageWithContentsOfFile(const NSString& path);
    id ImageAndPDFWithContentsOfFile(const NSString& path);
    NSData PDFImageRepOfFile(const NSString& path);
    id RichDataWithContentsOfFile(const NSString& path);
    std::optional<bool> writeRTFDDataToFile(const NSData& data, const NSString& path);
    const std::string& lastError() const { return m_proxy.lastError(); }

    NSRemoteProxy& proxy() { return m_proxy; }
    PrivateBus* privateBus() { return m_privateBus.get(); }

private:
    WelmoClient(std::unique_ptr<NSConnection> connection, std::unique_ptr<PrivateBus> privateBus);

    std::unique_ptr<PrivateBus> m_privateBus; // outlives the connection
    std::unique_ptr<NSConnection> m_connection;
    NSRemoteProxy m_proxy;
};

} // namespace welmo
