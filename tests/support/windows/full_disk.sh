#!/usr/bin/env bash
# A whole file that does not fit on its disk, written by a Windows program under Wine: the
# write fails with ENOSPC, and the older file of the name stays as it was, with nothing
# beside it. The disk is a small tmpfs mounted for the test (root only: skipped, status
# 77, where it cannot be mounted).
#
#   full_disk.sh WINE TEST_PROGRAM.exe     (WINEPREFIX and WINEDEBUG from the environment)
set -u
wine=$1 program=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/cellcut-full-disk-XXXXXX") || exit 1
if ! mount -t tmpfs -o size=256k tmpfs "$dir" 2>/dev/null; then
  rmdir -- "$dir"
  echo "skipped: no tmpfs can be mounted here (the test needs root)"
  exit 77
fi
trap 'cd / && umount "$dir" && rmdir -- "$dir"' EXIT
cd "$dir" || exit 1
printf 'older\n' >frames.tga

"$wine" "$program" --child put frames.tga 1000000
status=$?
if [ "$status" -ne 28 ]; then
  echo "FAIL: put_whole_file returned $status, not ENOSPC (28)"
  exit 1
fi
left=$(find . -mindepth 1 ! -name frames.tga)
if [ -n "$left" ]; then
  echo "FAIL: left behind: $left"
  exit 1
fi
if [ "$(cat frames.tga)" != older ]; then
  echo "FAIL: the older file changed"
  exit 1
fi
"$wine" "$program" --child put frames.tga 1000 || {
  echo "FAIL: a file that fits was refused"
  exit 1
}
if [ "$(stat -c %s frames.tga)" -ne 1000 ]; then
  echo "FAIL: the file that fits is not in place"
  exit 1
fi
echo "1 passed, 0 failed"
