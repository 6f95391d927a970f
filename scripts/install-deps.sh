#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the app need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev git python3
  clang-16 libclang-rt-16-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-image-formats-plugins libqt6opengl6-dev
  libgl-dev
  nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev tzdata libicu-dev libsodium-dev
  libcurl4-openssl-dev libexpat1-dev libwebp-dev libpng-dev libjpeg62-turbo-dev libsystemd-dev
  libxcb1-dev libxcb-screensaver0-dev libxcb-ewmh-dev libxcb-res0-dev libxcb-xinput-dev
  libxcb-shape0-dev libxcb-xfixes0-dev libxcb-randr0-dev libx11-xcb-dev
  libpulse-dev libecal2.0-dev libglib2.0-dev
  libwayland-dev wayland-protocols plasma-wayland-protocols
  # the Debian package (cpack -G DEB)
  dpkg-dev file
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox trayer desktop-file-utils xdotool x11-utils x11-xserver-utils xcompmgr imagemagick
  pulseaudio pulseaudio-utils dbus dbus-x11
  # what a process's local sockets hold unread (ss), for the hand-over's end-to-end tests
  iproute2
  # GNU time, which reports a launch's peak memory for the atlas benchmark
  time
  # the desktop's settings read through the session bus (GSettings over dconf), as on a desktop
  dconf-gsettings-backend gsettings-desktop-schemas
  # the accessibility bus and a reader of it, for the end-to-end accessibility test
  at-spi2-core python3-pyatspi
  # a real client of the exported tray menu (libdbusmenu-glib), for the end-to-end tray menu test
  python3-gi gir1.2-dbusmenu-glib-0.4
  # XFCE's settings daemon and its client, whose change of the panel's dark mode the tray icon follows
  xfconf libxfconf-0-3
  # headless Wayland compositors with XWayland, and native clients for them; useradd, which makes the
  # account that sway, refusing root, runs as in the tests
  sway foot wtype kwin-wayland xwayland weston nodejs passwd
  # a native window that tells where it is clicked (GTK through python3-gi), for the island's clicks on Wayland
  gir1.2-gtk-3.0
  fonts-dejavu-core
  # a real journal (systemd-journald, journalctl), run privately by the log writer's test
  systemd
  # locale sources, which tests build privately with localedef
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
