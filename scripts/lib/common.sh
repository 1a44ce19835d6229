# shellcheck shell=bash
# What the scripts share: where the source tree is, their message lines, and the cellcut
# binary they run (sourced; defines functions and cellcut_root only).
#
#   cellcut_me          the script's name in its messages (set it before sourcing)
#   cellcut_say TEXT    a line on standard output, "NAME: TEXT"
#   cellcut_fail TEXT   the same on standard error
#   cellcut_programs    the programs of the family, as build/ and an install hold them
#   cellcut_build "TARGET..." [cmake options]
#                       builds targets in build/
#   cellcut_prepare_binary
#                       sets cellcut_bin: CELLCUT_BIN when given, else build/cellcut,
#                       configured and built first when needed, with every other program
#                       of the family beside it; returns 1 when that fails
#   cellcut_prepare_program TARGET VARIABLE
#                       sets cellcut_program: the program named by the environment
#                       variable VARIABLE when it is set, else build/TARGET, built first
#                       when needed (what the build says goes to standard error);
#                       returns 1 when that fails
#   cellcut_prepare_window_run
#                       sets cellcut_window_run, the program scripts run a window through

cellcut_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=deps.sh
. "$cellcut_root/scripts/lib/deps.sh"

cellcut_me=${cellcut_me:-cellcut}

# shellcheck disable=SC2034  # for the scripts that source this
cellcut_programs=(cellcut cellcut-export cellcut-pack cellcut-batch)
cellcut_libraries=(cellcut_shared cellcut_static)

cellcut_say() {
  printf '%s: %s\n' "$cellcut_me" "$*"
}

cellcut_fail() {
  printf '%s: %s\n' "$cellcut_me" "$*" >&2
}

# Builds the targets named in $1 (one, or several separated by blanks) in build/. The
# folder is configured first when it has not been yet, or when cmake options follow the
# targets (they are added to its settings). Scripts started side by side (a batch's
# exports) build one at a time. The build runs on every processor, or on
# CMAKE_BUILD_PARALLEL_LEVEL of them when that is set. Says what failed and returns 1
# when the build does.
cellcut_build() {
  local targets build=$cellcut_root/build log jobs
  read -r -a targets <<<"$1"
  shift
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
  mkdir -p "$build" || return 1
  log=$(mktemp "${TMPDIR:-/tmp}/cellcut-build-XXXXXX.log") || return 1
  {
    if ! flock 9; then
      rm -f -- "$log"
      return 1
    fi
    if [ ! -f "$build/CMakeCache.txt" ] || [ $# -gt 0 ]; then
      if ! cmake -S "$cellcut_root" -B "$build" "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f -- "$log"
        cellcut_fail "cmake could not configure build/"
        return 1
      fi
    fi
    if ! cmake --build "$build" --target "${targets[@]}" -j "$jobs" >>"$log" 2>&1; then
      cat "$log" >&2
      rm -f -- "$log"
      cellcut_fail "the build of ${targets[*]} in build/ failed"
      return 1
    fi
  } 9>"$build/.build.lock"
  rm -f -- "$log"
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
  # every program and the library, so that the README's commands and `cmake --install
  # build` find them all
  local program missing=()
  for program in "${cellcut_programs[@]}"; do
    if [ ! -x "$cellcut_root/build/$program" ]; then
      missing+=("$program")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    cellcut_say "building ${missing[*]} in build/ ..."
  fi
  local configure=()
  if [ ! -f "$cellcut_root/build/CMakeCache.txt" ]; then
    configure=(-DCELLCUT_TESTS=OFF)  # the programs alone, without the tests
  fi
  cellcut_build "${cellcut_programs[*]} ${cellcut_libraries[*]}" "${configure[@]}" || return 1
  cellcut_bin=$cellcut_root/build/cellcut
}

cellcut_prepare_program() {
  local target=$1 variable=$2
  if [ -n "${!variable:-}" ]; then
    cellcut_program=${!variable}
    if [ ! -x "$cellcut_program" ] || [ -d "$cellcut_program" ]; then
      cellcut_fail "$variable=${!variable} is not an executable file"
      return 1
    fi
    return 0
  fi
  # standard output is the program's lines
  cellcut_install_deps "${CELLCUT_BUILD_PACKAGES[@]}" >&2 || {
    cellcut_fail "could not install the packages the build needs: ${CELLCUT_BUILD_PACKAGES[*]}"
    return 1
  }
  cellcut_program=$cellcut_root/build/$target
  if [ ! -x "$cellcut_program" ]; then
    cellcut_fail "building build/$target ..."
  fi
  local configure=()
  if [ ! -f "$cellcut_root/build/CMakeCache.txt" ]; then
    configure=(-DCELLCUT_TESTS=OFF)  # the programs alone, without the tests
  fi
  cellcut_build "$target" "${configure[@]}" >&2 || return 1
}

# Sets cellcut_window_run: the program that runs a window on a virtual display, presses
# its closing key and can keep a screenshot (see tests/helpers/window_run.cpp), built in
# build/ first when needed, with the virtual display's packages. Returns 1 when that fails.
cellcut_prepare_window_run() {
  cellcut_install_deps "${CELLCUT_BUILD_PACKAGES[@]}" "${CELLCUT_WINDOW_PACKAGES[@]}" || {
    cellcut_fail "could not install the packages a window run needs: ${CELLCUT_WINDOW_PACKAGES[*]}"
    return 1
  }
  cellcut_build cellcut_window_run -DCELLCUT_WINDOW_RUN=ON || return 1
  # shellcheck disable=SC2034  # for the script that calls this
  cellcut_window_run=$cellcut_root/build/tests/helpers/cellcut_window_run
}
