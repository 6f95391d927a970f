#!/usr/bin/env bash
# Writes the zone-file fuzzer's seeds into fuzz/corpus/zonefile from fuzz/zone-seeds.zi: each zone slim
# and fat, and one with a leap second.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/zonefile
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Leap\t2016\tDec\t31\t23:59:60\t+\tS\n' >"$work/leaps"
zic -b slim -d "$work/slim" zone-seeds.zi
zic -b fat -d "$work/fat" zone-seeds.zi
zic -b slim -L "$work/leaps" -d "$work/leap" zone-seeds.zi
mkdir -p "$out"
for zone in North Fixed Late South Past; do
  cp "$work/slim/Seed/$zone" "$out/$(echo "$zone" | tr A-Z a-z)-slim"
done
for zone in North Past; do
  cp "$work/fat/Seed/$zone" "$out/$(echo "$zone" | tr A-Z a-z)-fat"
done
cp "$work/leap/Seed/North" "$out/north-leap"
