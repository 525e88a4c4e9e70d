#!/bin/sh
# tumbler's runner of thumbnailer entries (its desktop-thumbnailer plug-in,
# inside tumblerd) makes thumbnails through Welmo's entry alone: tumblerd on a
# private session bus, every other plug-in of its switched off in its
# configuration, its thumbnailer folder holding only welmo.thumbnailer; a
# Thumbnailer1 client queues pictures of awkward names (bytes that are not
# UTF-8, spaces, quotes, shell syntax) and checks what lands in the cache.
# The runner opens OUTPUT before it runs welmo and reads the thumbnail
# through that descriptor.
#
# Usage: tumbler_test.sh WELMO
set -eu
welmo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tumblerd=/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ -x "$tumblerd" ] || skip "tumbler is not installed (setup.sh installs it)"
[ -e /usr/lib/x86_64-linux-gnu/tumbler-1/plugins/tumbler-desktop-thumbnailer.so ] ||
  skip "tumbler's desktop-thumbnailer plug-in is missing"
command -v dbus-run-session > /dev/null || skip "dbus-run-session is not installed (dbus-daemon)"
/usr/bin/python3 -c 'import gi; gi.require_version("GdkPixbuf", "2.0")' 2> /dev/null ||
  skip "python3-gi with GdkPixbuf is not installed (setup.sh installs it)"

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/share/thumbnailers" "$work/config/tumbler" "$work/no-config" "$work/home" "$work/system"
"$welmo" thumbnail --entry "$welmo" > "$work/share/thumbnailers/welmo.thumbnailer" 2> /dev/null
ln -s /usr/share/mime "$work/system/mime"
{
  for plugin in JPEGThumbnailer RawThumbnailer PixbufThumbnailer CoverThumbnailer FfmpegThumbnailer GstThumbnailer \
    FontThumbnailer PopplerThumbnailer OdfThumbnailer EpubThumbnailer GepubThumbnailer; do
    printf '[%s]\nDisabled=true\n\n' "$plugin"
  done
  printf '[DesktopThumbnailer]\nDisabled=false\nPriority=0\nLocations=\nExcludes=\nMaxFileSize=0\n'
} > "$work/config/tumbler/tumbler.rc"

pictures="$work/Pictures"
mkdir -p "$pictures"
latin1=$(printf 'caf\351 au lait.png')
bytes=$(printf '\377\376 bytes.jpg')
set -- "$latin1:image/png:C04020" "$bytes:image/jpeg:2080C0" "it's \"quoted\" \$(touch pwned).png:image/png:30A050" \
  "photo one.tiff:image/tiff:8040A0"
/usr/bin/python3 - "$pictures" "$@" << 'PY'
import os
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
folder = sys.argv[1]
for i, picture in enumerate(sys.argv[2:]):
    name, mime, rgb = picture.rsplit(":", 2)
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 300 + 40 * i, 200)
    pixbuf.fill(int(rgb, 16) << 8 | 0xFF)
    kind = {"image/png": "png", "image/jpeg": "jpeg", "image/tiff": "tiff"}[mime]
    # Written to a plain name and renamed: gdk-pixbuf takes UTF-8 names only.
    plain = os.path.join(folder, f"picture{i}")
    pixbuf.savev(plain, kind, [], [])
    os.rename(plain, os.path.join(os.fsencode(folder), os.fsencode(name)))
PY

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/no-config" \
  XDG_DATA_DIRS="$work/system"
dbus-run-session -- sh -c '
  work=$1 tumblerd=$2 client=$3
  shift 3
  XDG_DATA_DIRS="$work/share:$work/system" "$tumblerd" > "$work/tumblerd.log" 2>&1 &
  service=$!
  status=0
  /usr/bin/python3 "$client" "$work/Pictures" "$@" || status=$?
  kill "$service"
  [ "$status" -eq 0 ] || cat "$work/tumblerd.log" >&2
  exit "$status"' sh "$work" "$tumblerd" "$here/thumbnailer1_client.py" "$@"
if find "$work" -name pwned | grep -q .; then
  echo "tumbler test: a name's shell syntax ran" >&2
  exit 1
fi
