# shellcheck shell=bash disable=SC2034  # the package lists are for the scripts that source this
# Installs the Debian packages cellcut needs when they are missing (sourced by the scripts).
# Usage: cellcut_install_deps package...   (nothing is reinstalled that is present)

cellcut_missing_packages() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  printf '%s\n' "${missing[@]}"
}

cellcut_install_deps() {
  local missing
  mapfile -t missing < <(cellcut_missing_packages "$@" | sed '/^$/d')
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q >/dev/null || return 1
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null || return 1
}

# What building and running the programs needs: Allegro for the tool, libspng, giflib and
# libimagequant for the formats of the programs beside it, xxHash for the record of the
# files they wrote, nlohmann's JSON reader for the sheets that come back to the packer.
CELLCUT_BUILD_PACKAGES=(g++ cmake make pkg-config liballegro4-dev libspng-dev libgif-dev libimagequant-dev
  libxxhash-dev nlohmann-json3-dev)
# What a run of the window needs without a display of its own: the virtual display, key
# presses, and ImageMagick's import for screenshots.
CELLCUT_WINDOW_PACKAGES=(xvfb xauth xdotool x11-utils imagemagick)
# What the tests need besides: the window's runs, GoogleTest, shellcheck, PIL, git (a
# fresh clone of the repository), the fuzzer's clang and valgrind.
CELLCUT_TEST_PACKAGES=("${CELLCUT_WINDOW_PACKAGES[@]}" libgtest-dev shellcheck python3 python3-pil git
  clang libclang-rt-14-dev valgrind)
# What the engine tests need (tests/e2e/engines): Debian's Chromium, driven headless by
# playwright-core, Node.js, whose npm installs PixiJS, Phaser and playwright-core from the
# lock file there, Godot 3, run under the virtual display, and Firefox, which opens the
# preview page from the file system headless.
CELLCUT_ENGINE_PACKAGES=(chromium nodejs godot3 firefox-esr)
# What the Windows build needs (scripts/build-windows, scripts/test-windows): Debian's
# MinGW-w64 cross compiler in its POSIX-threads variant, its zlib, dpkg-dev for
# `apt-get source` of the formats' libraries, GoogleTest's source to cross-build, and
# wine64 to run the tests.
CELLCUT_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev cmake make googletest wine64)
