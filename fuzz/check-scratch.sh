#!/usr/bin/env bash
# Runs every fuzz target once over its seeds, each with a TMPDIR of its own,
# and fails when a target leaves anything behind there: a target's scratch
# folder is removed when the target exits.
#   fuzz/check-scratch.sh [BUILD [TARGET...]]     (BUILD: build-fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt" || { echo "no $build/fuzz/targets.txt: build the fuzzers first" >&2; exit 2; }
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/welmo-fuzz-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
seeds=$build/fuzz/seeds
if [ ! -d "$seeds" ]; then
  seeds=$work/seeds
  "$build/fuzz/fuzz_seeds" tests/data "$seeds" > /dev/null || exit 2
fi

failed=0
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  inputs=("$seeds/$target"/*)
  if [ ! -e "${inputs[0]}" ]; then
    # A target without seeds reads one input of its own.
    printf 'welmo' > "$work/$target.input"
    inputs=("$work/$target.input")
  fi
  tmp=$work/tmp-$target
  mkdir "$tmp"
  # Inputs named as files are each run once; then the target exits.
  if ! TMPDIR=$tmp ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$build/fuzz/$target" "${inputs[@]}" \
       > "$work/$target.log" 2>&1; then
    echo "$target: failed on its seeds, log:" >&2
    tail -20 "$work/$target.log" >&2
    failed=1
  elif [ -n "$(ls -A "$tmp")" ]; then
    echo "$target: left behind in TMPDIR: $(ls -A "$tmp" | tr '\n' ' ')" >&2
    failed=1
  else
    echo "$target: ${#inputs[@]} inputs, nothing left behind"
  fi
done
exit $failed
