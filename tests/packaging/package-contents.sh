#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks what it holds and declares:
#   package-contents.sh <build dir> <cpack> <source dir> <expected version>
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
cpack=${2:?cpack}
source=$(cd "${3:?source dir}" && pwd)
version=${4:?version}

if [ ! -x "$build/bin/wrenlings" ]; then
    echo "build the wrenlings target first: $build/bin/wrenlings is missing" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1); then
    cat "$work/cpack.log" >&2
    exit 1
fi
debs=("$work"/wrenlings_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "wrenlings_${version}_${arch}.deb" ] || { echo "unexpected name $(basename "$deb")" >&2; exit 1; }

failed=0
fail() { echo "$*" >&2; failed=1; }
listing=$(dpkg-deb -c "$deb")
paths=$(awk '{print $6}' <<<"$listing")
expect() { grep -qxF "./$1" <<<"$paths" || fail "missing from the package: /$1"; }
mode_of() { awk -v p="./$1" '$6 == p {print $1}' <<<"$listing"; }

expect usr/bin/wrenlings
[ "$(mode_of usr/bin/wrenlings)" = "-rwxr-xr-x" ] || fail "the binary is not executable: $(mode_of usr/bin/wrenlings)"
expect usr/share/applications/wrenlings.desktop
bundle=usr/share/wrenlings/Wrenlings_WrenlingsData.bundle/Resources
expect "$bundle/moments.json"
for pack in "$source"/resources/Packs/*/; do
    for file in "$pack"*; do
        expect "$bundle/Packs/$(basename "$pack")/$(basename "$file")"
    done
done
for font in "$source"/resources/Fonts/*; do
    expect "$bundle/Fonts/$(basename "$font")"
done
for icon in "$source"/resources/icons/hicolor/*/apps/*; do
    expect "usr/share/icons/hicolor/${icon#"$source"/resources/icons/hicolor/}"
done
# Everything lives under /usr, nothing is writable by others, and no test or tool came along.
grep -v '^\./usr/' <<<"$paths" | grep -vx '\./' && fail "files outside /usr"
awk '$1 ~ /^.{8}w/ {print $6}' <<<"$listing" | grep . && fail "files writable by others"
grep -E 'wrenlings-(testkey|catalog-tool|snapshot|stage-preview|update-rows-preview)|Test$' <<<"$paths" &&
    fail "test or tool binaries in the package"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = wrenlings ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *"libc6"* ]] || fail "Depends does not come from the libraries: $(field Depends)"
[[ "$(field Depends)" == *"qt6-qpa-plugins"* ]] || fail "Depends lacks the Qt platform plugins: $(field Depends)"
[ -n "$(field Description)" ] || fail "no Description"

# The desktop entry installs as it is in the sources.
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root/usr/share/applications/wrenlings.desktop" "$source/resources/wrenlings.desktop" ||
    fail "the desktop entry differs from resources/wrenlings.desktop"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "$(basename "$deb"): $(wc -l <<<"$paths") entries"
