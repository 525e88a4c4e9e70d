#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Welmo and builds it: installs the
# Debian packages the project needs (only those missing), configures with
# CMake and builds everything into ./build.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config
  libicu-dev libglib2.0-dev dbus-daemon
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libwebp-dev libopenjp2-7-dev
  libdeflate-dev  # a PNG's image data inflated whole, three times zlib's speed
  libheif-dev libjxl-dev libheif-examples libjxl-tools  # HEIF, AVIF, JPEG XL; the tools make test files
  libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev libpango1.0-dev libpoppler-glib-dev librsvg2-dev  # drawing, text, PDF, SVG icons
  libxml2-dev libzip-dev pandoc  # HTML, DOCX and ODT documents; pandoc makes test files and is a benchmark's peer
  libfreetype-dev fonts-liberation xfonts-base fonts-urw-base35  # font specimens; TrueType, PCF and Type 1 fonts the tests show
  ghostscript shared-mime-info hicolor-icon-theme adwaita-icon-theme fonts-dejavu-core
  poppler-utils libvips-dev libvips-tools  # the peers of the drawing and thumbnail benchmarks
  tumbler  # the thumbnail service benchmark's peer; its runner of thumbnailer entries is tested
  gir1.2-gnomedesktop-3.0 python3-gi bubblewrap  # GNOME's thumbnail factory and its sandbox, tested with Welmo's entry
  libgdk-pixbuf2.0-bin  # gdk-pixbuf-thumbnailer, the one-process thumbnail benchmark's peer
  unrtf libjpeg-turbo-progs libtiff-tools
  strace  # tests: the files a one-file thumbnail process opens
  clang libclang-rt-14-dev llvm  # the fuzz targets (.ci/fuzz): libFuzzer, symbolizer
  libopencv-dev  # benchmarks only: the bitmap filters' peer
  libseccomp-dev  # the confinement of the helper's workers
  liblcms2-dev  # colour profiles to sRGB
  libgs-common  # (with ghostscript) the press profile CMYK without a profile is read through
  ffmpegthumbnailer ffmpeg  # a desktop thumbnailer run confined through its entry, and the test video it reads
  libqoi-dev libxpm-dev  # QOI's reference decoder, XPM
  imagemagick python3-pil netpbm icnsutils  # independent makers and readers of the test files of our own readers
  libraw-dev libopenexr-dev  # camera RAW (LibRaw) and OpenEXR, opened on first use; OpenEXR's C++ API writes the test files
  libraw-bin  # dcraw_emu and raw-identify: the RAW tests' and benchmark's peer
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWELMO_WERROR=ON
cmake --build build --parallel "$(nproc)"
