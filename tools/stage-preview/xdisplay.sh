# Shared by the screenshot scripts: a virtual screen with a window manager and a compositing manager (real
# translucency), and pictures of the top centre of it. Source it; it defines functions only.
SCREEN_W=1512
SCREEN_H=982

start_display() { # number scale
    local n=$1 scale=$2
    Xvfb ":$n" -screen 0 "$((SCREEN_W * scale))x$((SCREEN_H * scale))x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
    DISPLAY=":$n" openbox >/dev/null 2>&1 &
    wm_pid=$!
    DISPLAY=":$n" xcompmgr >/dev/null 2>&1 &
    comp_pid=$!
    DISPLAY=":$n" xsetroot -solid '#8da2c0'
    sleep 1
}

stop_display() {
    kill "$comp_pid" "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}

# Runs a command on the display and, once it has drawn, takes the top centre of the screen.
shoot_top() { # display scale seconds width height file command...
    local display=$1 scale=$2 wait=$3 width=$4 height=$5 file=$6
    shift 6
    DISPLAY=$display QT_SCALE_FACTOR=$scale "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep "$wait"
    local x=$(((SCREEN_W / 2 - width / 2) * scale))
    DISPLAY=$display import -window root -crop "$((width * scale))x$((height * scale))+${x}+0" +repage "$file"
    wait "$pid" || true
}
