#!/usr/bin/env bash
# Makes the account NAME that the tests run a compositor as when they are root (sway refuses root), unless it
# exists. One lock serves every test and end-to-end harness: useradd run by several processes at once leaves
# the account with another uid than some of them were told, and XWayland then refuses the compositor's clients.
#
#     compositor-account.sh NAME
set -euo pipefail
name=$1
mkdir -p /run/lock
exec 9>>/run/lock/wrenlings-compositor-account.lock
flock 9
getent passwd "$name" >/dev/null || useradd --system --no-create-home --shell /usr/sbin/nologin "$name"
