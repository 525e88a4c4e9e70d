#!/usr/bin/python3
"""GNOME's thumbnail factory, as Nautilus drives it, over pictures in a folder.

Usage: gnome_factory_client.py expect-made|expect-failed FOLDER NAME:MIME:RGB...

For each NAME in FOLDER (of MIME type MIME, a picture of one colour RGB, as
six hex digits), asks the factory (large thumbnails) for a thumbnail and
saves it, as a file manager does. With expect-made every one must be made
and saved in the shared cache, no larger than 256 pixels and of the picture's
colour; with expect-failed every one must fail. The environment (HOME,
XDG_CACHE_HOME, XDG_DATA_DIRS) says which thumbnailer entries the factory
finds and where it saves.
"""

import os
import sys

import gi

gi.require_version("GnomeDesktop", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, GnomeDesktop  # noqa: E402


def fail(message):
    print("gnome factory: " + message, file=sys.stderr)
    sys.exit(1)


def colour_near(pixbuf, rgb):
    """Whether the middle pixel is the colour, within what JPEG changes."""
    x, y = pixbuf.get_width() // 2, pixbuf.get_height() // 2
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    pixel = pixbuf.get_pixels()[y * stride + x * channels:][:3]
    return all(abs(a - b) <= 12 for a, b in zip(pixel, rgb)), tuple(pixel)


def main():
    expectation, folder, pictures = sys.argv[1], sys.argv[2], sys.argv[3:]
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.LARGE)
    for picture in pictures:
        name, mime, hex_rgb = picture.rsplit(":", 2)
        rgb = tuple(int(hex_rgb[i:i + 2], 16) for i in (0, 2, 4))
        gfile = Gio.File.new_for_path(os.path.join(folder, name))
        uri = gfile.get_uri()
        mtime = int(os.stat(gfile.get_path()).st_mtime)
        if not factory.can_thumbnail(uri, mime, mtime):
            fail(f"{uri}: no thumbnailer entry for {mime}")
        try:
            pixbuf = factory.generate_thumbnail(uri, mime, None)
        except GLib.Error as error:
            pixbuf = None
            reason = error.message
        if expectation == "expect-failed":
            if pixbuf is not None:
                fail(f"{uri}: a thumbnail was made where the program cannot be run")
            print(f"{name}: failed as expected ({reason})")
            continue
        if pixbuf is None:
            fail(f"{uri}: not made: {reason}")
        if max(pixbuf.get_width(), pixbuf.get_height()) > 256:
            fail(f"{uri}: {pixbuf.get_width()} x {pixbuf.get_height()} is larger than the large flavor")
        near, pixel = colour_near(pixbuf, rgb)
        if not near:
            fail(f"{uri}: the thumbnail's colour is {pixel}, not {rgb}")
        if not factory.save_thumbnail(pixbuf, uri, mtime, None):
            fail(f"{uri}: not saved")
        # Where the Thumbnail Managing Standard puts it, for every reader.
        digest = GLib.compute_checksum_for_string(GLib.ChecksumType.MD5, uri, -1)
        saved = os.path.join(GLib.get_user_cache_dir(), "thumbnails", "large", digest + ".png")
        if not os.path.isfile(saved):
            fail(f"{uri}: no thumbnail saved at {saved}")
        if factory.lookup(uri, mtime) != saved:
            fail(f"{uri}: the factory does not find its thumbnail again")
        reread = GdkPixbuf.Pixbuf.new_from_file(saved)
        if reread.get_option("tEXt::Thumb::URI") != uri or reread.get_option("tEXt::Thumb::MTime") != str(mtime):
            fail(f"{saved}: its Thumb::URI or Thumb::MTime is not the file's")
        print(f"{name}: {pixbuf.get_width()} x {pixbuf.get_height()}, saved as {saved}")


main()
