#!/usr/bin/env bash
# Takes the setup screenshots (every step) under Xvfb with a compositing manager, at 1x and 2x:
#   tools/onboarding-preview/screenshots.sh <build dir> <output folder>
set -euo pipefail
build=${1:?build dir}
out=${2:?output folder}
preview="$build/bin/wrenlings-onboarding-preview"
mkdir -p "$out"
source "$(dirname "$0")/../stage-preview/xdisplay.sh"

shoot() { # display scale name seconds args...
    local display=$1 scale=$2 name=$3 wait=$4
    shift 4
    # A doubled screen takes longer to start and draw.
    wait=$(awk -v w="$wait" -v s="$scale" 'BEGIN { print w * s }')
    shoot_top "$display" "$scale" "$wait" 400 780 "$out/$name.png" "$preview" "$@" --quit-after $((${wait%.*} + 4))
}

run_display() { # number scale
    local n=$1 scale=$2
    start_display "$n" "$scale"
    # A first run warms the font caches and the compositor, so that the first picture is not taken early.
    DISPLAY=":$n" QT_SCALE_FACTOR=$scale "$preview" --quit-after 2 >/dev/null 2>&1 || true
    local suffix="@${scale}x"
    shoot ":$n" "$scale" "onboarding-hello$suffix" 2.5 --step hello
    shoot ":$n" "$scale" "onboarding-crew$suffix" 2.5 --step crew --hover melo
    shoot ":$n" "$scale" "onboarding-crew-swap$suffix" 3.5 --step crew --tap tech,posture,tech
    shoot ":$n" "$scale" "onboarding-crew-back-ring$suffix" 2.5 --step crew --focus Back
    shoot ":$n" "$scale" "onboarding-timing$suffix" 2.5 --step timing --themes meals,sleep
    shoot ":$n" "$scale" "onboarding-birthday$suffix" 2.5 --step timing --themes meals,sleep --open-birthday day
    shoot ":$n" "$scale" "onboarding-practice$suffix" 3 --step practice
    shoot ":$n" "$scale" "onboarding-final$suffix" 2.5 --step final
    stop_display
}

run_display 93 1
run_display 94 2
