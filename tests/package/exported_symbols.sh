#!/bin/sh
# Checks what the shared libraries of a build export: only names of namespace
# welmo that the public headers declare (their virtual tables and type
# information included), nothing of welmo::detail but the functions the
# headers' inline code calls, nothing of an anonymous namespace, nothing of the
# libraries Welmo is built on; and each library has a versioned soname.
#   exported_symbols.sh BUILD_DIR
set -eu
build=$1
allowed_detail='^welmo::detail::(failAssertion|limitVectorUnits|fileTypeIconLookups|setBitmapWriter|tileLayout|drawsRepresentationDirectly|repeatedDrawingEnabled|spaceByteTable|whiteByteTable|asciiCharsTable|lowerAsciiCharsTable|upperAsciiCharsTable)\('
# The rich-text platform's zip and XML readers of packages, which the
# previews library (a library of its own above it) reads packages through.
allowed_packages='^welmo::detail::(ZipArchive::[^(]*|resolvePackagePath|parsePackageXML|parsePackageXMLStart|isElement|attributeValue|firstChildElement|localNameOf)(\[abi:cxx11\])?\('
libraries=$(find "$build/src" -name 'libwelmo_*.so')
[ -n "$libraries" ] || { echo "no shared libraries under $build/src"; exit 1; }
failed=0
for library in $libraries; do
  name=$(basename "$library")
  readelf -d "$library" | grep -q "SONAME.*\[${name%%.so*}\.so\.[0-9]*\]" || { echo "$name: no versioned soname"; failed=1; }
  wrong=$(nm -D --defined-only -C "$library" | sed 's/^[0-9a-f]* [A-Za-z] //' \
    | grep -v -E '^(vtable for |typeinfo for |typeinfo name for )?welmo::' || true)
  # The name itself, not its parameters' types, decides.
  internal=$(nm -D --defined-only -C "$library" | sed 's/^[0-9a-f]* [A-Za-z] //' \
    | grep -E '^[^(]*welmo::detail::|\(anonymous namespace\)' | grep -v -E "$allowed_detail" \
    | grep -v -E "$allowed_packages" || true)
  count=$(nm -D --defined-only "$library" | wc -l)
  if [ -n "$wrong$internal" ]; then
    echo "$name exports what it should not:"
    printf '%s\n%s\n' "$wrong" "$internal" | sed '/^$/d' | head -20
    failed=1
  else
    echo "$name: $count symbols, all of welmo's public headers"
  fi
done
exit $failed
