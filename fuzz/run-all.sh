#!/usr/bin/env bash
# Runs every fuzz target in turn for SECONDS each, keeping what it finds, and
# prints one line per target: executions, coverage, result.
#   fuzz/run-all.sh SECONDS [TARGET...]
# Environment:
#   WELMO_FUZZ_BUILD   the clang build folder (build-fuzz)
#   WELMO_FUZZ_CORPUS  where each target's corpus grows (BUILD/fuzz/corpus)
#   WELMO_FUZZ_FLAGS   more libFuzzer flags, e.g. "-jobs=2 -workers=2"
# The seeds (BUILD/fuzz/seeds, made by fuzz_seeds from tests/data) and the
# reproducers in fuzz/regressions/<target>/ are read as well. A crash, leak,
# out-of-memory or time-out leaves its input in BUILD/fuzz/artifacts and makes
# the exit status 1.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run-all.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
build=${WELMO_FUZZ_BUILD:-build-fuzz}
corpus=${WELMO_FUZZ_CORPUS:-$build/fuzz/corpus}
seeds=$build/fuzz/seeds
artifacts=$build/fuzz/artifacts
logs=$build/fuzz/logs

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt" || { echo "no $build/fuzz/targets.txt: build the fuzzers first" >&2; exit 2; }
fi
if [ ! -d "$seeds" ]; then
  "$build/fuzz/fuzz_seeds" tests/data "$seeds.new" && mv "$seeds.new" "$seeds" || exit 2
fi
mkdir -p "$artifacts" "$logs"
# The targets' scratch folders, removed with the run.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/welmo-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=0
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  binary=$build/fuzz/$target
  if [ ! -x "$binary" ]; then
    echo "$target: not built" >&2
    failed=1
    continue
  fi
  dirs=("$corpus/$target")
  mkdir -p "$corpus/$target"
  [ -d "$seeds/$target" ] && dirs+=("$seeds/$target")
  [ -d "fuzz/regressions/$target" ] && dirs+=("fuzz/regressions/$target")
  options=()
  case $target in
    rtf_fuzz | rtfd_data_fuzz | rtfd_package_fuzz) options+=(-dict=fuzz/rtf.dict) ;;
    html_fuzz) options+=(-dict=fuzz/html.dict) ;;
  esac
  # The longest input tried (libFuzzer's own guess is the longest seed, at
  # least 4,096 bytes): room for a picture's or a document's later chunks,
  # a zip package's several members, and texts long enough for detection;
  # never shorter than a seed, which would be cut.
  case $target in
    office_fuzz) max_len=262144 ;;
    text_decoding_fuzz) max_len=16384 ;;
    *) max_len=65536 ;;
  esac
  longest=$(find "${dirs[@]}" -type f -printf '%s\n' | sort -n | tail -1)
  [ "${longest:-0}" -gt $max_len ] && max_len=$longest
  options+=(-max_len=$max_len)
  log=$logs/$target.log
  # shellcheck disable=SC2086
  # Leaks of system libraries are suppressed as in the sanitizer test run.
  TMPDIR=$scratch ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp:print_suppressions=0} \
    "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "${options[@]}" ${WELMO_FUZZ_FLAGS:-} "${dirs[@]}" > "$log" 2>&1
  status=$?

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' "$log" | tail -1)
  if [ $status -eq 0 ]; then
    result=ok
  else
    failed=1
    result=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z-]+|runtime error: .*|ERROR: libFuzzer: [a-z-]+' "$log" || true)
    artifact=$(sed -n 's/.*Test unit written to \(.*\)/\1/p' "$log" | tail -1)
    result="FAILED (${result:-exit status $status}) ${artifact:+input $artifact} log $log"
  fi
  printf '%-20s execs %-10s exec/s %-7s %-36s %s\n' "$target" "${execs:-?}" "${rate:-?}" "${coverage:-cov: ?}" "$result"
done
exit $failed
