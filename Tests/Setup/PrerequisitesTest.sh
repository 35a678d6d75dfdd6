#!/usr/bin/env bash
# The prerequisite check on a search path that lacks some of the tools it looks for: it
# names each missing package and the command that installs them, and fails; on the full
# path it passes.
set -uo pipefail
checker="$1"
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# Every command the package list probes for, except sfdisk and efibootmgr.
while read -r package probe _; do
  case "$package" in '' | '#'*) continue ;; esac
  case "$probe" in /* | sfdisk | efibootmgr) continue ;; esac
  ln -s "$(command -v "$probe")" "$bin/$probe"
done <"${checker%/*}/packages"
out=$(PATH="$bin" /bin/bash "$checker" --check 2>&1)
status=$?
fail() { echo "FAIL: $1"; echo "--- output:"; echo "$out"; exit 1; }
[ "$status" = 1 ] || fail "status $status, expected 1"
grep -qx "Missing packages: fdisk efibootmgr" <<<"$out" || fail "missing packages not named"
grep -qx "Install them with: sudo apt-get install -y fdisk efibootmgr" <<<"$out" || fail "install command not named"
out=$(/bin/bash "$checker" --check 2>&1) || fail "full search path reported missing packages"
[ -z "$out" ] || fail "full search path printed something"
echo ok
