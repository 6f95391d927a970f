#!/usr/bin/env bash
# Takes the setup screenshots under Xvfb with a compositing manager (real translucency), at 1x and 2x:
#   tools/onboarding-preview/screenshots.sh <build dir> <output folder>
set -euo pipefail
build=${1:?build dir}
out=${2:?output folder}
preview="$build/bin/wrenlings-onboarding-preview"
mkdir -p "$out"

shoot() { # display scale name wait args...
    local display=$1 scale=$2 name=$3 wait=$4
    shift 4
    # A doubled screen takes longer to start and draw.
    wait=$(echo "$wait * $scale" | bc)
    DISPLAY=$display QT_SCALE_FACTOR=$scale "$preview" "$@" --quit-after $((${wait%.*} + 4)) >/dev/null 2>&1 &
    local pid=$!
    sleep "$wait"
    local w=$((400 * scale)) h=$((780 * scale)) x=$(((1512 / 2 - 200) * scale))
    DISPLAY=$display import -window root -crop "${w}x${h}+${x}+0" +repage "$out/$name.png"
    wait "$pid" || true
}

run_display() { # number scale
    local n=$1 scale=$2
    Xvfb ":$n" -screen 0 "$((1512 * scale))x$((982 * scale))x24" -nolisten tcp >/dev/null 2>&1 &
    local xvfb=$!
    sleep 1
    DISPLAY=":$n" openbox >/dev/null 2>&1 &
    local wm=$!
    DISPLAY=":$n" xcompmgr >/dev/null 2>&1 &
    local comp=$!
    DISPLAY=":$n" xsetroot -solid '#8da2c0'
    sleep 1
    # A first run warms the font caches and the compositor, so that the first picture is not taken early.
    DISPLAY=":$n" QT_SCALE_FACTOR=$scale "$preview" --quit-after 2 >/dev/null 2>&1 || true
    local suffix="@${scale}x"
    shoot ":$n" "$scale" "onboarding-hello$suffix" 2.5 --step hello
    shoot ":$n" "$scale" "onboarding-crew$suffix" 2.5 --step crew --hover melo
    shoot ":$n" "$scale" "onboarding-timing$suffix" 2.5 --step timing --themes meals,sleep
    shoot ":$n" "$scale" "onboarding-practice$suffix" 3 --step practice
    shoot ":$n" "$scale" "onboarding-final$suffix" 2.5 --step final
    kill "$comp" "$wm" "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}

run_display 93 1
run_display 94 2
