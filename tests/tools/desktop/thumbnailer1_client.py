#!/usr/bin/python3
"""A client of org.freedesktop.thumbnails.Thumbnailer1, as Xfce's file manager
is one, on the session bus of its environment.

Usage: thumbnailer1_client.py FOLDER NAME:MIME:RGB...

Waits for a thumbnail service to own the name, queues every NAME of FOLDER
(its URI made of the name's bytes) in flavor normal, and checks that each is
Ready, none in Error, the handle Finished once, and that each thumbnail
lies in the shared cache ($XDG_CACHE_HOME/thumbnails/normal/MD5(URI).png),
a PNG of at most 128 pixels of the picture's colour (RGB, six hex digits)
with the file's Thumb::URI and Thumb::MTime.
"""

import os
import sys
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

NAME = "org.freedesktop.thumbnails.Thumbnailer1"
PATH = "/org/freedesktop/thumbnails/Thumbnailer1"


def fail(message):
    print("thumbnailer1 client: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    folder, pictures = os.fsencode(sys.argv[1]), sys.argv[2:]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # The service comes up beside this client: wait for it, a minute at most.
    deadline = time.monotonic() + 60
    while not bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            GLib.Variant("(s)", (NAME,)), None, Gio.DBusCallFlags.NONE, -1, None)[0]:
        if time.monotonic() > deadline:
            fail(f"nothing took {NAME}")
        time.sleep(0.05)

    expected = {}
    for picture in pictures:
        name, mime, hex_rgb = picture.rsplit(":", 2)
        # Names arrive as the shell had them: bytes, escaped by Python.
        path = os.path.join(folder, os.fsencode(name))
        uri = GLib.filename_to_uri(os.fsdecode(path), None)
        expected[uri] = (path, mime, tuple(int(hex_rgb[i:i + 2], 16) for i in (0, 2, 4)))

    heard = {"Ready": [], "Error": [], "Finished": 0}
    loop = GLib.MainLoop()

    def on_signal(connection, sender, path, interface, signal, parameters):
        if signal == "Ready":
            heard["Ready"] += parameters[1]
        elif signal == "Error":
            heard["Error"].append((parameters[1], parameters[2], parameters[3]))
        elif signal == "Finished":
            heard["Finished"] += 1
            loop.quit()

    bus.signal_subscribe(None, NAME, None, PATH, None, Gio.DBusSignalFlags.NONE, on_signal)
    uris = list(expected)
    handle = bus.call_sync(NAME, PATH, NAME, "Queue",
                           GLib.Variant("(asasssu)", (uris, [expected[u][1] for u in uris], "normal", "default", 0)),
                           None, Gio.DBusCallFlags.NONE, 60000, None)[0]
    GLib.timeout_add_seconds(120, loop.quit)
    loop.run()
    if heard["Finished"] != 1:
        fail(f"handle {handle} did not finish")
    if heard["Error"]:
        fail(f"errors: {heard['Error']}")
    if sorted(heard["Ready"]) != sorted(uris):
        fail(f"ready {sorted(heard['Ready'])}, not {sorted(uris)}")

    for uri, (path, mime, rgb) in expected.items():
        digest = GLib.compute_checksum_for_string(GLib.ChecksumType.MD5, uri, -1)
        cached = os.path.join(GLib.get_user_cache_dir(), "thumbnails", "normal", digest + ".png")
        thumbnail = GdkPixbuf.Pixbuf.new_from_file(cached)
        if max(thumbnail.get_width(), thumbnail.get_height()) > 128:
            fail(f"{cached}: {thumbnail.get_width()} x {thumbnail.get_height()} is larger than flavor normal")
        if thumbnail.get_option("tEXt::Thumb::URI") != uri:
            fail(f"{cached}: Thumb::URI is {thumbnail.get_option('tEXt::Thumb::URI')}, not {uri}")
        # tumbler writes the seconds with their fraction; Welmo whole seconds.
        mtime = thumbnail.get_option("tEXt::Thumb::MTime")
        if not mtime or int(float(mtime)) != int(os.stat(path).st_mtime):
            fail(f"{cached}: Thumb::MTime {mtime} is not the file's")
        x, y = thumbnail.get_width() // 2, thumbnail.get_height() // 2
        at = y * thumbnail.get_rowstride() + x * thumbnail.get_n_channels()
        pixel = tuple(thumbnail.get_pixels()[at:at + 3])
        if any(abs(a - b) > 12 for a, b in zip(pixel, rgb)):
            fail(f"{uri}: the thumbnail's colour is {pixel}, not {rgb}")
        print(f"{uri}: {thumbnail.get_width()} x {thumbnail.get_height()} in {cached}")


main()
