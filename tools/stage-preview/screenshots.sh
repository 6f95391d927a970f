#!/usr/bin/env bash
# Takes the stage screenshots under Xvfb with a compositing manager (real translucency), at 1x and 2x:
#   tools/stage-preview/screenshots.sh <build dir> <output folder>
set -euo pipefail
build=${1:?build dir}
out=${2:?output folder}
preview="$build/bin/wrenlings-stage-preview"
mkdir -p "$out"
source "$(dirname "$0")/xdisplay.sh"

shoot() { # display scale name args...
    local display=$1 scale=$2 name=$3
    shift 3
    shoot_top "$display" "$scale" 2.5 420 420 "$out/$name.png" "$preview" "$@" --quit-after 6
}

run_display() { # number scale
    local n=$1 scale=$2
    start_display "$n" "$scale"
    local suffix=""
    [ "$scale" = 2 ] && suffix="@2x"
    shoot ":$n" "$scale" "stage-reminder$suffix" --pack ollie --moment deep_work
    shoot ":$n" "$scale" "stage-greeting-hover$suffix" --pack kapi --moment hello --kind greeting --hover
    shoot ":$n" "$scale" "stage-long-line$suffix" --pack bolt --kind reminder \
        --text "Stand up, roll your shoulders back, look at something far away for twenty seconds and take three slow breaths before you dive back in." --expression caring
    stop_display
}

run_display 91 1
run_display 92 2
