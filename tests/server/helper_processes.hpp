#pragma once
// The helper's processes as its tests see them from outside: the helper
// itself, its workers, and a file that keeps a worker busy.

#include "welmo/platform/ipc/connection.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include "support/temporary_directory.hpp"

#include <gio/gio.h>

#include <cairo-pdf.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace welmo::testing {

using Clock = std::chrono::steady_clock;

// A one-page PDF of many random strokes: valid, and slow to draw.
inline NSString writeSlowPDF(const TemporaryDirectory& directory, const char* name, int strokes)
{
    const std::string path = (directory.path() / name).string();
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 600, 600);
    cairo_t* cr = cairo_create(surface);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(0, 600);
    cairo_set_line_width(cr, 3);
    for (int i = 0; i < strokes; ++i) {
        cairo_move_to(cr, place(random), place(random));
        cairo_curve_to(cr, place(random), place(random), place(random), place(random), place(random), place(random));
        cairo_set_source_rgba(cr, place(random) / 600, 0.5, 0.2, 0.5);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return NSString::fromUTF8(path);
}

// The helper's process, asked of the bus.
inline pid_t helperProcess(const std::string& address)
{
    const auto connection = NSConnection::connectionWithAddress(address);
    GVariant* reply = g_dbus_connection_call_sync(connection->bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", kServerBusName), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply)
        return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid_t(pid);
}

// The helper's workers: its child processes, oldest first.
inline std::vector<pid_t> workersOf(pid_t helper)
{
    std::vector<std::pair<unsigned long long, pid_t>> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        std::string skipped;
        for (int field = 5; field < 22; ++field)
            fields >> skipped;
        unsigned long long started = 0;
        fields >> started;
        if (parent == helper && state != "Z")
            children.emplace_back(started, pid);
    }
    if (proc)
        ::closedir(proc);
    std::sort(children.begin(), children.end());
    std::vector<pid_t> pids;
    for (const auto& child : children)
        pids.push_back(child.second);
    return pids;
}

// Waits (a minute at most) for a condition of the helper's to come true.
template <typename Condition>
inline bool eventually(Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The worker that has the file at path open, once one but those besides
// has (a minute at most); -1 when none had.
inline pid_t workerReading(pid_t helper, const std::string& path, const std::vector<pid_t>& besides = {})
{
    pid_t reader = -1;
    eventually([&] {
        for (const pid_t worker : workersOf(helper)) {
            if (std::find(besides.begin(), besides.end(), worker) != besides.end())
                continue;
            const std::string folder = "/proc/" + std::to_string(worker) + "/fd";
            DIR* descriptors = ::opendir(folder.c_str());
            while (const dirent* entry = descriptors ? ::readdir(descriptors) : nullptr) {
                char target[4096];
                const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
                if (length > 0 && std::string(target, std::size_t(length)) == path)
                    reader = worker;
            }
            if (descriptors)
                ::closedir(descriptors);
        }
        return reader > 0;
    });
    return reader;
}

} // namespace welmo::testing
