#!/usr/bin/env bash
# Ctrl-C while a Windows program writes a whole file, under Wine: the program's terminal
# sends SIGINT, which Wine gives the program as the console's CTRL_C_EVENT, as a console
# gives it on Windows. The file being written goes with the run; the name the file was to
# get never appears. (GenerateConsoleCtrlEvent, the Windows way for one program to send
# the event to another, fails under Wine, so the test sends what a terminal sends.)
#
#   ctrl_c.sh WINE TEST_PROGRAM.exe     (WINEPREFIX and WINEDEBUG from the environment)
set -u
wine=$1 program=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/cellcut-ctrl-c-XXXXXX") || exit 1
trap 'rm -rf -- "$dir"' EXIT
cd "$dir" || exit 1
name='H'$'\xc3\xa9''ros.tga'

"$wine" "$program" --child write-and-wait "$name" >ready &
pid=$!
for _ in $(seq 600); do
  [ -s ready ] && break
  sleep 0.1
done
if [ ! -s ready ]; then
  echo "FAIL: the writer did not begin its file"
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
partials=$(find . -name ".$name.*" | wc -l)
if [ "$partials" -ne 1 ]; then
  echo "FAIL: $partials partial files of $name while it is written"
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
kill -INT "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the writer did not end on Ctrl-C"
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
wait "$pid"
left=$(find . -mindepth 1 ! -name ready)
if [ -n "$left" ]; then
  echo "FAIL: left behind: $left"
  exit 1
fi
echo "1 passed, 0 failed"
