#!/usr/bin/env bash
# The headless scheduler self-test of a built binary ($1): both modes on the binary's own data bundle
# (under two time zones and a decimal-comma locale, which must not change the report), then each
# failing data tree of tests/fixtures/selftest, run from a copy of the binary beside that tree.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/wrenlings" >&2
  exit 2
fi
binary=$(readlink -f "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures="$root/tests/fixtures/selftest"
report_pattern='^\{"packs":[0-9]+,"invalid":[0-9]+,"visits":[0-9]+,"hello":("[0-9]{2}:[0-9]{2}"|null)\}$'
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check NAME EXPECTED_STATUS LINES(1 or 0) BINARY MODE [ENV...]
check() {
  local name=$1 expected=$2 lines=$3 exe=$4 mode=$5
  shift 5
  local out status
  out=$(env "$@" WRENLINGS_SELFTEST="$mode" "$exe" 2>"$work/stderr")
  status=$?
  local count
  count=$(printf '%s' "$out" | grep -c '' || true)
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL $name: status $status, expected $expected" >&2
    sed 's/^/  stderr: /' "$work/stderr" >&2
    failures=$((failures + 1))
  elif [ "$count" -ne "$lines" ]; then
    echo "FAIL $name: $count lines on standard output, expected $lines" >&2
    failures=$((failures + 1))
  elif [ "$lines" -eq 1 ] && ! printf '%s' "$out" | grep -Eq "$report_pattern"; then
    echo "FAIL $name: not a report line: $out" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name${out:+: $out}"
  fi
  last_output=$out
}

last_output=
check "built-in data, mode 1" 0 1 "$binary" 1 TZ=UTC
reference=$last_output
check "built-in data, mode 1, other zone and locale" 0 1 "$binary" 1 TZ=America/Los_Angeles LC_ALL=de_DE.UTF-8
if [ "$last_output" != "$reference" ]; then
  echo "FAIL the report depends on the time zone or locale: $reference vs $last_output" >&2
  failures=$((failures + 1))
fi
check "built-in data, mode fixture" 0 1 "$binary" fixture TZ=Asia/Tokyo TMPDIR="$work"
check "bad mode value" 2 0 "$binary" Fixture

# Each failing tree: NAME MODE EXPECTED_LINES
while read -r tree mode lines; do
  [ -z "$tree" ] && continue
  dir="$work/$tree-$mode/bin"
  mkdir -p "$dir/Wrenlings_WrenlingsData.bundle/Resources"
  cp "$binary" "$dir/wrenlings"
  cp -R "$fixtures/$tree/." "$dir/Wrenlings_WrenlingsData.bundle/Resources/"
  check "tree $tree, mode $mode" 1 "$lines" "$dir/wrenlings" "$mode" TMPDIR="$work"
done <<'TREES'
no-catalog 1 1
no-catalog fixture 1
bad-catalog 1 1
hidden-packs-only 1 1
hidden-packs-only fixture 0
file-first 1 1
file-first fixture 0
no-packs 1 1
no-packs fixture 0
TREES

if ls "$work" | grep -q '^wrenlings-selftest-'; then
  echo "FAIL a fixture folder was left in the temporary directory" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures self-test check(s) failed" >&2
  exit 1
fi
echo "all self-test checks passed"
