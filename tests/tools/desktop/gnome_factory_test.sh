#!/bin/sh
# GNOME's thumbnail factory makes and saves thumbnails through the
# welmo.thumbnailer entry that `cmake --install` puts in place, running
# welmo under its bubblewrap sandbox, where only /usr is visible. The
# installed tree is seen at /usr/local inside a private mount namespace (a
# bind mount, undone when the test ends), so it needs root; the thumbnailer
# folder holds Welmo's entry alone, so the factory can pick no other. The
# same entry naming a welmo outside /usr fails: the reason the README gives
# for installing under /usr.
#
# Usage: gnome_factory_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] ||
  skip "GNOME's factory test binds welmo into /usr in a private mount namespace, which needs root (CI runs as root)"
command -v bwrap > /dev/null || skip "bubblewrap is not installed (setup.sh installs it)"
command -v unshare > /dev/null || skip "unshare (util-linux) is not installed"
/usr/bin/python3 -c 'import gi; gi.require_version("GnomeDesktop", "3.0")' 2> /dev/null ||
  skip "GNOME's thumbnail factory for Python is not installed (gir1.2-gnomedesktop-3.0, python3-gi; setup.sh installs them)"
command -v cjxl > /dev/null || skip "cjxl is not installed (libjxl-tools; setup.sh installs it)"

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
DESTDIR="$work/stage" "${CMAKE:-cmake}" --install "$build" --prefix /usr/local > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
entry="$work/stage/usr/local/share/thumbnailers/welmo.thumbnailer"
grep -q '^Exec=/usr/local/bin/welmo thumbnail -s %s %i %o$' "$entry" || { cat "$entry"; exit 1; }

# Pictures of one colour each, in a folder of awkward names.
pictures="$work/Pictures/my photos"
mkdir -p "$pictures"
/usr/bin/python3 - "$pictures" << 'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
folder = sys.argv[1]
for name, kind, size, colour in (("photo one.jpg", "jpeg", (640, 480), 0x2080C0FF),
                                 ("drawing.png", "png", (300, 900), 0xC04020FF),
                                 ("scan.tiff", "tiff", (1200, 80), 0x30A050FF),
                                 ("still.png", "png", (400, 300), 0x8040A0FF)):
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, *size)
    pixbuf.fill(colour)
    pixbuf.savev(f"{folder}/{name}", kind, [], [])
PY
cjxl "$pictures/still.png" "$pictures/it's still.jxl" > "$work/cjxl.log" 2>&1 || { cat "$work/cjxl.log"; exit 1; }
rm "$pictures/still.png"
set -- "photo one.jpg:image/jpeg:2080C0" "drawing.png:image/png:C04020" "scan.tiff:image/tiff:30A050" \
  "it's still.jxl:image/jxl:8040A0"

mkdir -p "$work/home" "$work/data-home"
# Settings from the system's schemas, kept in memory; of the system's data
# only the MIME database, which gdk-pixbuf reads to tell a PNG; no thumbnailer
# folder but the one given.
mkdir -p "$work/system"
ln -s /usr/share/mime "$work/system/mime"
export HOME="$work/home" XDG_DATA_HOME="$work/data-home" XDG_CONFIG_HOME="$work/home/.config" \
  GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas GSETTINGS_BACKEND=memory

echo "== the installed entry, welmo seen at /usr/local/bin inside the sandbox"
# In a sanitizer build: LeakSanitizer stops the process's threads with
# ptrace, which the factory's seccomp filter forbids; the other tests check
# welmo thumbnail for leaks outside the sandbox.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" XDG_CACHE_HOME="$work/cache" \
  XDG_DATA_DIRS="$work/stage/usr/local/share:$work/system" \
  unshare --mount --propagation private sh -c '
    mount --bind "$1/stage/usr/local/bin" /usr/local/bin && shift && exec /usr/bin/python3 "$@"' \
  sh "$work" "$here/gnome_factory_client.py" expect-made "$pictures" "$@"

echo "== the same entry naming a welmo outside /usr"
mkdir -p "$work/outside/thumbnailers"
"$build/tools/welmo/welmo" thumbnail --entry "$build/tools/welmo/welmo" 2> /dev/null \
  > "$work/outside/thumbnailers/welmo.thumbnailer"
XDG_CACHE_HOME="$work/cache-outside" XDG_DATA_DIRS="$work/outside:$work/system" \
  /usr/bin/python3 "$here/gnome_factory_client.py" expect-failed "$pictures" "$@"
