#!/usr/bin/env bash
# Takes the stage screenshots under Xvfb with a compositing manager (real translucency), at 1x and 2x:
#   tools/stage-preview/screenshots.sh <build dir> <output folder>
set -euo pipefail
build=${1:?build dir}
out=${2:?output folder}
preview="$build/bin/wrenlings-stage-preview"
mkdir -p "$out"

shoot() { # display scale name args...
    local display=$1 scale=$2 name=$3
    shift 3
    DISPLAY=$display QT_SCALE_FACTOR=$scale "$preview" "$@" --quit-after 6 >/dev/null 2>&1 &
    local pid=$!
    sleep 2.5
    local w=$((420 * scale)) x=$(((1512 / 2 - 210) * scale))
    DISPLAY=$display import -window root -crop "${w}x$((420 * scale))+${x}+0" "$out/$name.png"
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
    sleep 0.5
    local suffix=""
    [ "$scale" = 2 ] && suffix="@2x"
    shoot ":$n" "$scale" "stage-reminder$suffix" --pack ollie --moment deep_work
    shoot ":$n" "$scale" "stage-greeting-hover$suffix" --pack kapi --moment hello --kind greeting --hover
    shoot ":$n" "$scale" "stage-long-line$suffix" --pack bolt --kind reminder \
        --text "Stand up, roll your shoulders back, look at something far away for twenty seconds and take three slow breaths before you dive back in." --expression caring
    kill "$comp" "$wm" "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}

run_display 91 1
run_display 92 2
