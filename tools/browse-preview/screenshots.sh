#!/usr/bin/env bash
# Takes the Browse window's screenshots under Xvfb with openbox, at 1x and 2x, over the built-in packs and
# a test catalog derived from them, signed with the build tree's test key and served on the loopback:
#   tools/browse-preview/screenshots.sh <build dir> <output folder>
set -euo pipefail
build=$(realpath "${1:?build dir}")
out=$(realpath -m "${2:?output folder}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
preview="$build/bin/wrenlings-browse-preview"
tool="$build/bin/wrenlings-catalog-tool"
server_bin="$source_dir/tools/test-server/wrenlings-test-server"
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The catalog: ten characters made from the built-in ones, one of them listed last.
site="$work/site/catalog"
while IFS=: read -r from id name; do
    "$tool" derive --from "$source_dir/resources/Packs/$from" --id "$id" --version 1.0.0 --name "$name" \
        --out "$site/packs/$id/1.0.0" >/dev/null
done <<'EOF'
bolt:bolt-mini:Bolt Mini
melo:drizzle:Drizzle
snooze:nocturne:Nocturne
kapi:cuddle:Cuddle
roru:blink:Blink
mirchi:nibbles:Nibbles
ollie:zen:Zen
coach-flex:jogger:Jogger
ticky:tock:Tock
sir-pounce:poise:Poise
EOF
"$tool" index --packs "$site/packs" --out "$site/index.json" --last tock >/dev/null
"$tool" sign --key "$build/testkeys/catalog.key" --in "$site/index.json" --out "$site/index.json.sig" >/dev/null

rules="$work/rules.json"
echo '{}' >"$rules"
"$server_bin" --root "$work/site" --rules "$rules" --idle-exit 600 >"$work/port" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
url="http://127.0.0.1:$port/catalog/"
dead="http://127.0.0.1:9/catalog/"
key="$build/testkeys/catalog.pub"

shoot() { # display scale name home url args...
    local display=$1 scale=$2 name=$3 home=$4 catalog=$5
    shift 5
    local suffix=""
    [ "$scale" = 2 ] && suffix="@2x"
    DISPLAY=$display QT_SCALE_FACTOR=$scale "$preview" --home "$home" --catalog "$catalog" --key "$key" \
        --grab "$out/browse-$name$suffix.png" --after 3 --quit-after 20 "$@" >/dev/null 2>&1 || true
}

run_display() { # number scale
    local n=$1 scale=$2
    Xvfb ":$n" -screen 0 "$((1400 * scale))x$((900 * scale))x24" -nolisten tcp >/dev/null 2>&1 &
    local xvfb=$!
    sleep 1
    DISPLAY=":$n" openbox >/dev/null 2>&1 &
    local wm=$!
    sleep 0.5
    local homes="$work/homes-$scale"
    mkdir -p "$homes"
    local crew=(--crew water=melo,sleep=snooze --host snooze)

    echo '{}' >"$rules"
    shoot ":$n" "$scale" grid "$homes/main" "$url" "${crew[@]}" --select bolt
    shoot ":$n" "$scale" downloaded "$homes/main" "$url" "${crew[@]}" --select melo
    # The pack of the character that is not downloaded never arrives, so its download keeps running.
    echo '{"/catalog/packs/zen/1.0.0/pack.json": {"hang": true}}' >"$rules"
    shoot ":$n" "$scale" not-downloaded "$homes/main" "$url" "${crew[@]}" --select zen
    echo '{}' >"$rules"
    shoot ":$n" "$scale" offline "$homes/main" "$dead" "${crew[@]}" --select kapi
    shoot ":$n" "$scale" offline-not-downloaded "$homes/main" "$dead" "${crew[@]}" --select nibbles
    shoot ":$n" "$scale" empty-search "$homes/main" "$url" "${crew[@]}" --query zebra
    # A first check that never ends, with nothing to list.
    echo '{"/catalog/index.json": {"hang": true}, "/catalog/index.json.sig": {"hang": true}}' >"$rules"
    shoot ":$n" "$scale" skeletons "$homes/first" "$url" --no-packs
    echo '{}' >"$rules"
    shoot ":$n" "$scale" narrow "$homes/main" "$url" "${crew[@]}" --select kapi --size 900x600
    shoot ":$n" "$scale" settings "$homes/main" "$url" "${crew[@]}" --settings
    # The keyboard focus after a few presses of Tab: on a sidebar row, and on a control of the Settings form.
    shoot ":$n" "$scale" focus-sidebar "$homes/main" "$url" "${crew[@]}" --select bolt --tabs 3
    shoot ":$n" "$scale" focus-settings "$homes/main" "$url" "${crew[@]}" --settings --tabs 25
    kill "$wm" "$xvfb" 2>/dev/null || true
    wait "$wm" "$xvfb" 2>/dev/null || true
}

run_display 93 1
run_display 94 2
ls "$out"/browse-*.png
