#!/usr/bin/env bash
# Takes the Settings pane screenshots under Xvfb with a window manager, at 1x and 2x:
#   tools/settings-preview/screenshots.sh <build dir> <output folder>
set -euo pipefail
build=${1:?build dir}
out=${2:?output folder}
preview="$build/bin/wrenlings-settings-preview"
mkdir -p "$out"

shoot() { # display name args...
    local display=$1 name=$2
    shift 2
    DISPLAY=$display "$preview" "$@" --quit-after 8 >/dev/null 2>&1 &
    local pid=$!
    local id=""
    for _ in $(seq 50); do
        id=$(DISPLAY=$display xdotool search --onlyvisible --name '^Settings$' 2>/dev/null | head -1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    sleep 2
    # The whole screen cut to the window, so that a menu open over it is in the picture.
    local geometry
    geometry=$(DISPLAY=$display xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}')
    DISPLAY=$display import -window root -crop "$geometry" +repage "$out/$name.png"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

run_display() { # scale
    local scale=$1
    # Xvfb picks a free display and writes its number once it accepts clients.
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$((1280 * scale))x$((900 * scale))x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    local xvfb=$!
    local n
    read -r -t 20 n <"$fifo"
    rm -f "$fifo"
    DISPLAY=":$n" openbox >/dev/null 2>&1 &
    local wm=$!
    sleep 0.5
    local suffix=""
    [ "$scale" = 2 ] && suffix="@2x"
    export QT_SCALE_FACTOR=$scale
    shoot ":$n" "settings-crew$suffix" --crew water=melo,sleep=snooze,meals=mirchi --host snooze
    shoot ":$n" "settings-crew-add-menu$suffix" --crew water=melo,sleep=snooze,meals=mirchi --host snooze --open addToCrew
    shoot ":$n" "settings-timing$suffix" --section Timing
    shoot ":$n" "settings-birthday-day$suffix" --section General --open birthdayDay
    shoot ":$n" "settings-general$suffix" --section General --calendar-allowed
    unset QT_SCALE_FACTOR
    kill "$wm" "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}

run_display 1
run_display 2
