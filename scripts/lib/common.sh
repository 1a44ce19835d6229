# shellcheck shell=bash
# What the scripts share: where the source tree is, their message lines, and the cellcut
# binary they run (sourced; defines functions and cellcut_root only).
#
#   cellcut_me          the script's name in its messages (set it before sourcing)
#   cellcut_say TEXT    a line on standard output, "NAME: TEXT"
#   cellcut_fail TEXT   the same on standard error
#   cellcut_prepare_binary
#                       sets cellcut_bin: CELLCUT_BIN when given, else build/cellcut,
#                       configured and built first when needed; returns 1 when that fails

cellcut_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=deps.sh
. "$cellcut_root/scripts/lib/deps.sh"

cellcut_me=${cellcut_me:-cellcut}

cellcut_say() {
  printf '%s: %s\n' "$cellcut_me" "$*"
}

cellcut_fail() {
  printf '%s: %s\n' "$cellcut_me" "$*" >&2
}

cellcut_prepare_binary() {
  if [ -n "${CELLCUT_BIN:-}" ]; then
    cellcut_bin=$CELLCUT_BIN
    if [ "${cellcut_bin:0:1}" != / ]; then
      cellcut_bin=$PWD/$cellcut_bin
    fi
    if [ ! -x "$cellcut_bin" ] || [ -d "$cellcut_bin" ]; then
      cellcut_fail "CELLCUT_BIN=$CELLCUT_BIN is not an executable file"
      return 1
    fi
    return 0
  fi
  cellcut_install_deps "${CELLCUT_BUILD_PACKAGES[@]}" || {
    cellcut_fail "could not install the packages the build needs: ${CELLCUT_BUILD_PACKAGES[*]}"
    return 1
  }
  local build=$cellcut_root/build log
  log=$(mktemp "${TMPDIR:-/tmp}/cellcut-build-XXXXXX.log") || return 1
  if [ ! -x "$build/cellcut" ]; then
    cellcut_say "building build/cellcut ..."
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if ! cmake -S "$cellcut_root" -B "$build" -DCELLCUT_TESTS=OFF >"$log" 2>&1; then
      cat "$log" >&2
      rm -f -- "$log"
      cellcut_fail "cmake could not configure build/"
      return 1
    fi
  fi
  if ! cmake --build "$build" --target cellcut -j "$(nproc 2>/dev/null || echo 2)" >>"$log" 2>&1; then
    cat "$log" >&2
    rm -f -- "$log"
    cellcut_fail "the build of build/cellcut failed"
    return 1
  fi
  rm -f -- "$log"
  cellcut_bin=$build/cellcut
}

# Sets cellcut_window_run: the program that runs a window on a virtual display, presses
# its closing key and can keep a screenshot (see tests/support/window_run.cpp), built in
# build/ first when needed, with the virtual display's packages. Returns 1 when that fails.
cellcut_prepare_window_run() {
  cellcut_install_deps "${CELLCUT_BUILD_PACKAGES[@]}" "${CELLCUT_WINDOW_PACKAGES[@]}" || {
    cellcut_fail "could not install the packages a window run needs: ${CELLCUT_WINDOW_PACKAGES[*]}"
    return 1
  }
  local build=$cellcut_root/build log
  log=$(mktemp "${TMPDIR:-/tmp}/cellcut-build-XXXXXX.log") || return 1
  if ! { cmake -S "$cellcut_root" -B "$build" -DCELLCUT_WINDOW_RUN=ON >"$log" 2>&1 &&
    cmake --build "$build" --target cellcut_window_run -j "$(nproc 2>/dev/null || echo 2)" >>"$log" 2>&1; }; then
    cat "$log" >&2
    rm -f -- "$log"
    cellcut_fail "the build of cellcut_window_run failed"
    return 1
  fi
  rm -f -- "$log"
  # shellcheck disable=SC2034  # for the script that calls this
  cellcut_window_run=$build/tests/support/cellcut_window_run
}
