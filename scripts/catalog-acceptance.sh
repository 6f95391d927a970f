#!/usr/bin/env bash
# End-to-end acceptance of the online catalog: a signed catalog derived from the built-in packs is
# served from a loopback test server, and the app's headless catalog self-test is run against it, once
# per outcome the self-test can report (installed, reused, tampered, unsigned, rolled back, redirected,
# retried, hanging, oversized, and the production build that trusts no test key).
#
# Usage: scripts/catalog-acceptance.sh BUILD_DIR
#   CATALOG_ACCEPTANCE_SLOW=1 also runs the scenario that needs the self-test's two-minute limit.
#   CATALOG_ACCEPTANCE_VERBOSE=1 shows each run's report and diagnostics on lines starting with "#".
#
# Prints "ok NAME" or "FAIL NAME: why" per scenario, then "N passed, N failed"; exits 1 on any failure.

set -uo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

BUILD=$(cd "$1" && pwd) || exit 2
SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOL=$BUILD/bin/wrenlings-catalog-tool
APP_TEST=$BUILD/bin/wrenlings-testkey
APP_PROD=$BUILD/bin/wrenlings
SERVER=$SOURCE/tools/test-server/wrenlings-test-server
KEY=$BUILD/testkeys/catalog.key

for needed in "$TOOL" "$APP_TEST" "$APP_PROD" "$SERVER" "$KEY"; do
    if [[ ! -e $needed ]]; then
        echo "FAIL setup: $needed is missing (build wrenlings, wrenlings-testkey, wrenlings-catalog-tool)"
        echo "0 passed, 1 failed"
        exit 1
    fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wrenlings-catalog-acceptance.XXXXXX") || exit 1
SERVER_PID=""
APP_PID=""

stop_server() {
    if [[ -n $SERVER_PID ]]; then
        kill -TERM "$SERVER_PID" 2>/dev/null
        # Bounded: the server ends on SIGTERM at once; after 5 s it is killed.
        for _ in $(seq 50); do
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$SERVER_PID" 2>/dev/null
        wait "$SERVER_PID" 2>/dev/null
        SERVER_PID=""
    fi
}

cleanup() {
    if [[ -n $APP_PID ]]; then
        kill -TERM "$APP_PID" 2>/dev/null
        wait "$APP_PID" 2>/dev/null
    fi
    stop_server
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PASSED=0
FAILED=0
pass() {
    echo "ok $1"
    PASSED=$((PASSED + 1))
}
fail() {
    echo "FAIL $1: $2"
    FAILED=$((FAILED + 1))
}
finish() {
    echo "$PASSED passed, $FAILED failed"
    [[ $FAILED -eq 0 ]]
    exit $?
}

# --- The catalog ------------------------------------------------------------------------------------

SITE=$WORK/site
CATALOG=$SITE/catalog
PACKS=(bolt kapi melo ollie)
IDS=()
setup_log=$WORK/setup.log
{
    for pack in "${PACKS[@]}"; do
        id=acc-$pack
        IDS+=("$id")
        "$TOOL" derive --from "$SOURCE/resources/Packs/$pack" --id "$id" --version 1.0.0 \
            --name "Acceptance ${pack^}" --out "$CATALOG/packs/$id/1.0.0" || exit 1
    done
    "$TOOL" index --packs "$CATALOG/packs" --out "$CATALOG/index.json" \
        --generated 2026-06-01T09:30:00Z || exit 1
    "$TOOL" sign --key "$KEY" --in "$CATALOG/index.json" --out "$CATALOG/index.json.sig" || exit 1

    # An older index of two of the packs, properly signed: what a rollback would serve.
    mkdir -p "$WORK/old/packs" || exit 1
    cp -r "$CATALOG/packs/acc-bolt" "$CATALOG/packs/acc-kapi" "$WORK/old/packs/" || exit 1
    "$TOOL" index --packs "$WORK/old/packs" --out "$WORK/old/index.json" \
        --generated 2026-01-01T00:00:00Z || exit 1
    "$TOOL" sign --key "$KEY" --in "$WORK/old/index.json" --out "$WORK/old/index.json.sig" || exit 1

    # A signature by a key the app does not trust.
    "$TOOL" keygen "$WORK/otherkeys" || exit 1
    "$TOOL" sign --key "$WORK/otherkeys/catalog.key" --in "$CATALOG/index.json" \
        --out "$WORK/foreign.sig" || exit 1

    # Targets of refused redirects: served, so following one would show as a success.
    mkdir -p "$SITE/elsewhere" "$SITE/other" || exit 1
    cp "$CATALOG/index.json" "$SITE/elsewhere/index.json" || exit 1
    cp "$CATALOG/index.json" "$SITE/other/index.json" || exit 1
} >"$setup_log" 2>&1
if [[ $? -ne 0 ]]; then
    fail setup "the catalog could not be made: $(tail -n 3 "$setup_log" | tr '\n' ' ')"
    finish
fi

# The served pack files, as URL paths.
PACK_PATHS=()
while IFS= read -r file; do
    PACK_PATHS+=("/catalog/${file#"$CATALOG/"}")
done < <(find "$CATALOG/packs" -type f | sort)

# --- The server -------------------------------------------------------------------------------------

RULES=$WORK/rules.json
ACCESS=$WORK/access.log
echo '{}' >"$RULES"
: >"$ACCESS"

start_server() {
    local portfile=$WORK/port
    : >"$portfile"
    python3 "$SERVER" --root "$SITE" --rules "$RULES" --log "$ACCESS" --idle-exit 300 \
        >"$portfile" 2>"$WORK/server.err" &
    SERVER_PID=$!
    for _ in $(seq 100); do
        if [[ -s $portfile ]] && PORT=$(head -n 1 "$portfile") && [[ $PORT =~ ^[0-9]+$ ]]; then
            return 0
        fi
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}

set_rules() {
    printf '%s\n' "$1" >"$RULES"
}

# A rules object giving every listed path the same rule.
rules_for() {
    local rule=$1
    shift
    local out="{" sep=""
    for path in "$@"; do
        out+="$sep\"$path\": $rule"
        sep=", "
    done
    printf '%s}' "$out"
}

if ! start_server; then
    fail setup "the test server did not start: $(tr '\n' ' ' <"$WORK/server.err")"
    finish
fi
BASE=http://127.0.0.1:$PORT/catalog/

# --- Running the self-test --------------------------------------------------------------------------

# run_selftest APP HOME [BASE_URL]: runs the self-test, bounded; sets OUT, ERR, STATUS, ELAPSED.
# HOME empty means the self-test's own temporary data folder (inside $WORK/tmp).
OUT="" ERR="" STATUS=0 ELAPSED=0
run_selftest() {
    local app=$1 home=$2 base=${3:-$BASE}
    local started=$SECONDS
    mkdir -p "$WORK/tmp" "$WORK/user"
    env -i PATH="$PATH" HOME="$WORK/user" TMPDIR="$WORK/tmp" \
        XDG_CONFIG_HOME="$WORK/user/config" XDG_DATA_HOME="$WORK/user/data" \
        XDG_CACHE_HOME="$WORK/user/cache" XDG_RUNTIME_DIR="$WORK/user" QT_QPA_PLATFORM=offscreen \
        WRENLINGS_SELFTEST=catalog WRENLINGS_CATALOG_URL="$base" WRENLINGS_HOME="$home" \
        timeout -k 5 170 "$app" >"$WORK/out" 2>"$WORK/err" &
    APP_PID=$!
    wait "$APP_PID"
    STATUS=$?
    APP_PID=""
    ELAPSED=$((SECONDS - started))
    OUT=$(cat "$WORK/out")
    ERR=$(cat "$WORK/err")
    if [[ ${CATALOG_ACCEPTANCE_VERBOSE:-0} == 1 ]]; then
        echo "# $(basename "$app") home='$home' status $STATUS in ${ELAPSED}s: $OUT"
        sed 's/^/#   /' "$WORK/err"
    fi
}

# expect NAME REPORT STATUS [DIAGNOSTIC...]: checks the last run; the report must be the only line
# on standard output and each diagnostic must be a line, or the start of a line, of standard error.
expect() {
    local name=$1 report=$2 status=$3
    shift 3
    if [[ $OUT != "$report" ]]; then
        fail "$name" "report '$OUT', expected '$report' (status $STATUS; stderr: $(tail -n 4 <<<"$ERR" | tr '\n' '|'))"
        return 1
    fi
    if [[ $STATUS -ne $status ]]; then
        fail "$name" "status $STATUS, expected $status"
        return 1
    fi
    local line
    for line in "$@"; do
        if ! grep -qF -- "$line" <<<"$ERR"; then
            fail "$name" "no diagnostic '$line' (stderr: $(tr '\n' '|' <<<"$ERR"))"
            return 1
        fi
    done
    return 0
}

# The access log lines of the last run, after mark_log.
LOG_MARK=0
mark_log() { LOG_MARK=$(wc -l <"$ACCESS"); }
log_since() { tail -n +"$((LOG_MARK + 1))" "$ACCESS"; }

restore_site() {
    cp "$WORK/pristine/index.json" "$CATALOG/index.json"
    cp "$WORK/pristine/index.json.sig" "$CATALOG/index.json.sig"
    rm -rf "$CATALOG/packs"
    cp -r "$WORK/pristine/packs" "$CATALOG/packs"
    set_rules '{}'
}
mkdir -p "$WORK/pristine"
cp -r "$CATALOG/index.json" "$CATALOG/index.json.sig" "$CATALOG/packs" "$WORK/pristine/"

N=${#IDS[@]}
ALL="{\"catalog\":$N,\"installed\":$N,\"rejected\":0}"
NONE='{"catalog":0,"installed":0,"rejected":0}'
UNSIGNED='{"catalog":0,"installed":0,"rejected":1}'
SIGNATURE_LINE="catalog self-test: index.json rejected: its signature does not verify with the shipped key"
NOT_FETCHED="catalog self-test: the index could not be fetched: "

# --- Scenarios --------------------------------------------------------------------------------------

# Every pack installs and loads into a kept data folder.
HOME1=$WORK/home1
mark_log
run_selftest "$APP_TEST" "$HOME1"
if expect happy-path "$ALL" 0 "catalog: $BASE" "home: $HOME1"; then
    if [[ $(ls "$HOME1/Packs" 2>/dev/null | sort | tr '\n' ' ') != "${IDS[*]} " ]]; then
        fail happy-path "installed packs: $(ls "$HOME1/Packs" 2>/dev/null | tr '\n' ' ')"
    elif ! cmp -s "$HOME1/Catalog/Index/index.json" "$CATALOG/index.json" ||
        ! cmp -s "$HOME1/Catalog/Index/index.json.sig" "$CATALOG/index.json.sig"; then
        fail happy-path "the accepted index was not kept byte for byte"
    elif grep -q "catalog self-test: " <<<"$ERR"; then
        fail happy-path "unexpected diagnostic: $(grep "catalog self-test: " <<<"$ERR" | head -n 1)"
    else
        pass happy-path
    fi
fi

# Without WRENLINGS_HOME the self-test installs into a temporary folder and removes it.
run_selftest "$APP_TEST" ""
if expect temporary-home "$ALL" 0 "home: $WORK/tmp/wrenlings-catalog-selftest-"; then
    if compgen -G "$WORK/tmp/wrenlings-catalog-selftest-*" >/dev/null; then
        fail temporary-home "the temporary data folder was left behind"
    else
        pass temporary-home
    fi
fi

# A second run into the same folder reuses the intact installed packs: no pack file is fetched, even
# though every pack file would now answer 503.
set_rules "$(rules_for '{"statuses": [503]}' "${PACK_PATHS[@]}")"
mark_log
run_selftest "$APP_TEST" "$HOME1"
if expect intact-packs-reused "$ALL" 0; then
    if log_since | grep -q " /catalog/packs/"; then
        fail intact-packs-reused "pack files were fetched again: $(log_since | grep " /catalog/packs/" | head -n 1)"
    else
        pass intact-packs-reused
    fi
fi
set_rules '{}'

# The self-test fetches the index itself first: a catalog answering 503 fails the check, and the
# kept index stays as it was.
set_rules '{"/catalog/index.json": {"statuses": [503]}}'
run_selftest "$APP_TEST" "$HOME1"
if expect index-unavailable "$NONE" 1 "$NOT_FETCHED"; then
    if ! cmp -s "$HOME1/Catalog/Index/index.json" "$CATALOG/index.json"; then
        fail index-unavailable "the kept index changed"
    else
        pass index-unavailable
    fi
fi
set_rules '{}'

# A catalog server that is gone: the connection is refused, the check fails, nothing kept is lost.
probe=$WORK/probe-port
python3 - >"$probe" <<'EOF'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
run_selftest "$APP_TEST" "$HOME1" "http://127.0.0.1:$(cat "$probe")/catalog/"
if expect server-gone "$NONE" 1 "$NOT_FETCHED"; then
    if [[ $(ls "$HOME1/Packs" | sort | tr '\n' ' ') != "${IDS[*]} " ]] ||
        ! cmp -s "$HOME1/Catalog/Index/index.json" "$CATALOG/index.json"; then
        fail server-gone "installed packs or the kept index changed"
    else
        pass server-gone
    fi
fi

# Rollback: a properly signed but older index is not taken; the kept one (all packs) stays.
cp "$WORK/old/index.json" "$CATALOG/index.json"
cp "$WORK/old/index.json.sig" "$CATALOG/index.json.sig"
run_selftest "$APP_TEST" "$HOME1"
if expect rollback-refused "$ALL" 0 "is older than the cached one (" "kept the cached one"; then
    if ! cmp -s "$HOME1/Catalog/Index/index.json" "$WORK/pristine/index.json"; then
        fail rollback-refused "the kept index was replaced by the older one"
    else
        pass rollback-refused
    fi
fi
restore_site

# A pack file changed after signing (same size, one byte flipped): that pack is rejected, the others
# install.
tampered=$CATALOG/packs/acc-kapi/1.0.0/pack.json
printf 'X' | dd of="$tampered" bs=1 seek=20 conv=notrunc status=none
run_selftest "$APP_TEST" "$WORK/home-tamper"
if expect pack-tampered "{\"catalog\":$N,\"installed\":$((N - 1)),\"rejected\":1}" 1 \
    "catalog self-test: acc-kapi 1.0.0 rejected: "; then
    if [[ -e $WORK/home-tamper/Packs/acc-kapi ]]; then
        fail pack-tampered "the tampered pack was installed"
    else
        pass pack-tampered
    fi
fi
restore_site

# An index signed by another key.
cp "$WORK/foreign.sig" "$CATALOG/index.json.sig"
run_selftest "$APP_TEST" "$WORK/home-foreign"
if expect bad-signature "$UNSIGNED" 1 "$SIGNATURE_LINE"; then
    if [[ -e $WORK/home-foreign/Catalog/Index || -e $WORK/home-foreign/Packs ]]; then
        fail bad-signature "something was kept from an unverified index"
    else
        pass bad-signature
    fi
fi
restore_site

# Redirects off the host and out of the catalog's base path are refused and never followed.
for case in "off-host http://localhost:$PORT/elsewhere/index.json /elsewhere/" \
    "out-of-base /other/index.json /other/"; do
    read -r label location target <<<"$case"
    set_rules "{\"/catalog/index.json\": {\"redirect\": {\"status\": 302, \"location\": \"$location\"}}}"
    mark_log
    run_selftest "$APP_TEST" "$WORK/home-redirect-$label"
    [[ $location == /* ]] && location=http://127.0.0.1:$PORT$location
    if expect "redirect-$label" "$NONE" 1 "$NOT_FETCHED" \
        "catalog: refused a redirect from ${BASE}index.json to $location"; then
        if log_since | grep -q " $target"; then
            fail "redirect-$label" "the redirect was followed"
        else
            pass "redirect-$label"
        fi
    fi
done
set_rules '{}'

# A pack file answering 503 once is fetched again and installs.
retried=("/catalog/packs/acc-bolt/1.0.0/pack.json" "/catalog/packs/acc-melo/1.0.0/pack.json")
set_rules "$(rules_for '{"statuses": [503, 200]}' "${retried[@]}")"
mark_log
run_selftest "$APP_TEST" "$WORK/home-retry"
if expect retry-after-503 "$ALL" 0; then
    ok=1
    for path in "${retried[@]}"; do
        if [[ $(log_since | grep -F " $path " | awk '{print $3}' | tr '\n' ' ') != "503 200 " ]]; then
            ok=0
            fail retry-after-503 "$path was not answered 503 then 200: $(log_since | grep -F " $path " | tr '\n' '|')"
            break
        fi
    done
    [[ $ok -eq 1 ]] && pass retry-after-503
fi
set_rules '{}'

# A server that accepts the request and never answers: the request time-out ends the check, well
# before the self-test's own two-minute limit.
set_rules '{"/catalog/index.json": {"hang": true}}'
run_selftest "$APP_TEST" "$WORK/home-hang"
if expect hanging-server "$NONE" 1 "$NOT_FETCHED" "timed out"; then
    if [[ $ELAPSED -ge 60 ]]; then
        fail hanging-server "took ${ELAPSED}s"
    else
        pass hanging-server
    fi
fi
set_rules '{}'

# Files longer than their signed size: one with extra bytes after a Content-Length that admits them,
# one that never ends. Both packs are rejected; the others install.
set_rules "{\"/catalog/packs/acc-melo/1.0.0/pack.json\": {\"extra\": 4096},
            \"/catalog/packs/acc-ollie/1.0.0/pack.json\": {\"endless\": true}}"
run_selftest "$APP_TEST" "$WORK/home-oversized"
if expect oversized-files "{\"catalog\":$N,\"installed\":$((N - 2)),\"rejected\":2}" 1 \
    "catalog self-test: acc-melo 1.0.0 rejected: " "catalog self-test: acc-ollie 1.0.0 rejected: "; then
    if [[ -e $WORK/home-oversized/Packs/acc-melo || -e $WORK/home-oversized/Packs/acc-ollie ]]; then
        fail oversized-files "an oversized pack was installed"
    else
        pass oversized-files
    fi
fi
set_rules '{}'

# The production build trusts no test key: the same catalog is rejected.
run_selftest "$APP_PROD" "$WORK/home-production"
if expect production-rejects "$UNSIGNED" 1 "$SIGNATURE_LINE"; then
    pass production-rejects
fi

# The self-test's own limit: pack files that never answer keep the check busy beyond two minutes.
if [[ ${CATALOG_ACCEPTANCE_SLOW:-0} == 1 ]]; then
    set_rules "$(rules_for '{"hang": true}' "${PACK_PATHS[@]}")"
    run_selftest "$APP_TEST" ""
    if expect selftest-time-limit "$NONE" 1 "catalog self-test: timed out"; then
        if compgen -G "$WORK/tmp/wrenlings-catalog-selftest-*" >/dev/null; then
            fail selftest-time-limit "the temporary data folder was left behind"
        else
            pass selftest-time-limit
        fi
    fi
    set_rules '{}'
else
    echo "skip selftest-time-limit (set CATALOG_ACCEPTANCE_SLOW=1; it takes over two minutes)"
fi

finish
