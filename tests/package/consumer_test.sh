#!/bin/sh
# Installs a build into a prefix of its own and builds the consumer program
# against it twice, through the CMake package and through pkg-config, then
# runs both and checks what they print.
#   consumer_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# A program links the libraries as they were built: with the build's own
# flags, which bring the sanitizers' runtimes where the libraries use them.
cxxflags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build/CMakeCache.txt")
ldflags=$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/welmo-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
# A shared build's programs find its libraries in the prefix.
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

cmake -S "$source/tests/package/consumer" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++20 $cxxflags -o "$work/with-pkg-config" "$source/tests/package/consumer/main.cpp" \
  $(pkg-config --cflags --libs welmo) $ldflags

failed=0
for program in "$work/with-cmake/consumer" "$work/with-pkg-config"; do
  output=$("$program" "$source/tests/data/documents/picture.png" "$source/tests/data/documents/sample.txt") || {
    echo "$program failed"; failed=1; continue; }
  for line in "welmo $version" "trimmed: [a b]" "size: 2 x 2" "reply: a dictionary"; do
    printf '%s\n' "$output" | grep -qxF "$line" || { echo "$program: no line '$line' in:"; echo "$output"; failed=1; }
  done
  printf '%s\n' "$output" | grep -q "^string: Plain text: café" || { echo "$program: no document text in:"; echo "$output"; failed=1; }
done
[ $failed = 0 ] && echo "the CMake package and pkg-config both build a working program"
exit $failed
