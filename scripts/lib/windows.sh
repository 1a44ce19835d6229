# shellcheck shell=bash disable=SC2034,SC2154  # cellcut_root is common.sh's; the names are for the scripts
# The Windows build's share of the scripts (sourced by scripts/build-windows and
# scripts/test-windows, after common.sh): the MinGW-w64 toolchain, the formats'
# libraries cross-built from Debian's source packages, and Wine.
#
#   cellcut_windows_build      the build folder (build-windows/)
#   cellcut_windows_prefix     the cache of the cross-built libraries (build-windows/deps/PREFIX)
#   cellcut_windows_toolchain  the CMake toolchain file
#   cellcut_windows_install    installs the toolchain and Wine when missing
#   cellcut_windows_deps       cross-builds the libraries into the cache unless it is whole
#   cellcut_windows_configure  configures build-windows/ (cmake options may follow)
#   cellcut_windows_wine_env   exports WINEPREFIX (a temporary folder) and WINEDEBUG
#   cellcut_windows_wine_end   stops that prefix's wineserver and removes the folder

cellcut_windows_host=x86_64-w64-mingw32
cellcut_windows_build=$cellcut_root/build-windows
cellcut_windows_prefix=$cellcut_windows_build/deps/PREFIX
cellcut_windows_toolchain=$cellcut_root/cmake/mingw-w64-x86_64.cmake
# The Debian source packages cross-built for the target, each as a static library.
cellcut_windows_sources=(libspng giflib libimagequant xxhash)
cellcut_windows_wine=/usr/lib/wine/wine64

cellcut_windows_install() {
  cellcut_install_deps "${CELLCUT_WINDOWS_PACKAGES[@]}" || {
    cellcut_fail "could not install the packages the Windows build needs: ${CELLCUT_WINDOWS_PACKAGES[*]}"
    return 1
  }
}

# Whether apt knows a deb-src entry for the release (a one-line .list or a deb822 .sources).
cellcut_windows_have_sources() {
  local suite=$1
  grep -rqsE "^[[:space:]]*deb-src[[:space:]].*[[:space:]]$suite([[:space:]]|$)" \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null && return 0
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # one stanza at a time: its Types holds deb-src and its Suites the release
    awk -v suite="$suite" '
      BEGIN { RS = ""; FS = "\n"; found = 0 }
      {
        types = 0; suites = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/ && $i ~ /deb-src/) types = 1
          if ($i ~ /^Suites:/ && (" " $i " ") ~ (" " suite " ")) suites = 1
        }
        if (types && suites) found = 1
      }
      END { exit found ? 0 : 1 }' "$f" && return 0
  done
  return 1
}

# Adds a deb-src entry for the release in a file of its own when apt has none; apt then
# checks the source archives against the release's signed Sources index.
cellcut_windows_source_entry() {
  local suite
  suite=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  suite=${suite:-bookworm}
  if cellcut_windows_have_sources "$suite"; then
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  cellcut_say "adding the source entry for $suite (/etc/apt/sources.list.d/cellcut-deb-src.sources)"
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $suite" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    "${sudo[@]}" tee /etc/apt/sources.list.d/cellcut-deb-src.sources >/dev/null || return 1
  "${sudo[@]}" apt-get update -q >/dev/null || return 1
}

# The unpacked source folder of package $1 in the current folder (apt-get source made it).
cellcut_windows_unpacked() {
  local found=("$1"_*.dsc) dsc
  dsc=${found[0]}
  [ -f "$dsc" ] || return 1
  local version=${dsc#"$1"_}
  version=${version%.dsc}
  version=${version#*:}
  printf '%s-%s\n' "$1" "${version%-*}"
}

# cellcut_windows_static NAME OBJECT_DIR SOURCE...: compiles the C sources with $cflags into
# PREFIX/lib/libNAME.a.
cellcut_windows_static() {
  local name=$1 objects=$2 source
  shift 2
  mkdir -p "$objects" "$cellcut_windows_prefix/lib" || return 1
  local built=()
  for source in "$@"; do
    local object
    object=$objects/$(basename "${source%.c}").o
    # shellcheck disable=SC2086  # the flags are words
    "$cellcut_windows_host-gcc-posix" $cflags -c "$source" -o "$object" || return 1
    built+=("$object")
  done
  rm -f -- "$cellcut_windows_prefix/lib/lib$name.a"
  "$cellcut_windows_host-ar" rcs "$cellcut_windows_prefix/lib/lib$name.a" "${built[@]}"
}

# cellcut_windows_pc NAME VERSION CFLAGS LIBS: a pkg-config file for the cache's library.
cellcut_windows_pc() {
  mkdir -p "$cellcut_windows_prefix/lib/pkgconfig" || return 1
  printf '%s\n' "prefix=$cellcut_windows_prefix" "includedir=\${prefix}/include" "libdir=\${prefix}/lib" "" \
    "Name: $1" "Description: $1 for $cellcut_windows_host (static)" "Version: $2" \
    "Cflags: -I\${includedir} $3" "Libs: -L\${libdir} $4" >"$cellcut_windows_prefix/lib/pkgconfig/$1.pc"
}

# Cross-builds one unpacked source package into the cache.
cellcut_windows_build_one() {
  local package=$1 dir=$2 version=$3 objects=$4 cflags="-O2 -g0 -DNDEBUG"
  local include=$cellcut_windows_prefix/include
  mkdir -p "$include" || return 1
  case $package in
    libspng)
      cflags="$cflags -std=c99 -DSPNG_STATIC"
      cellcut_windows_static spng "$objects" "$dir/spng/spng.c" || return 1
      cp -- "$dir/spng/spng.h" "$include/" &&
        cellcut_windows_pc spng "$version" "-DSPNG_STATIC" "-lspng -lz"
      ;;
    giflib)
      cellcut_windows_static gif "$objects" "$dir"/{dgif_lib,egif_lib,gifalloc,gif_err,gif_font,gif_hash,openbsd-reallocarray,quantize}.c ||
        return 1
      cp -- "$dir/gif_lib.h" "$include/" && cellcut_windows_pc gif "$version" "" "-lgif"
      ;;
    libimagequant)
      cflags="$cflags -std=c99 -DUSE_SSE=1 -msse -mfpmath=sse"
      cellcut_windows_static imagequant "$objects" "$dir"/{pam,mediancut,blur,mempool,kmeans,nearest,libimagequant}.c ||
        return 1
      cp -- "$dir/libimagequant.h" "$include/" && cellcut_windows_pc imagequant "$version" "" "-limagequant"
      ;;
    xxhash)
      cellcut_windows_static xxhash "$objects" "$dir/xxhash.c" || return 1
      cp -- "$dir/xxhash.h" "$include/" && cellcut_windows_pc libxxhash "$version" "" "-lxxhash"
      ;;
    *)
      return 1
      ;;
  esac
}

# The cache is whole when its stamp names every package: it is reused as it is.
cellcut_windows_deps() {
  local stamp=$cellcut_windows_prefix/.complete package
  if [ -f "$stamp" ]; then
    local whole=1
    for package in "${cellcut_windows_sources[@]}"; do
      grep -q "^$package " "$stamp" || whole=0
    done
    local library
    for library in spng gif imagequant xxhash; do
      [ -f "$cellcut_windows_prefix/lib/lib$library.a" ] || whole=0
    done
    if [ "$whole" -eq 1 ]; then
      return 0
    fi
  fi
  cellcut_windows_source_entry || {
    cellcut_fail "could not add a source entry to apt's lists"
    return 1
  }
  local work=$cellcut_windows_build/deps/sources log
  rm -rf -- "$work" "$cellcut_windows_prefix"
  mkdir -p "$work" "$cellcut_windows_prefix" || return 1
  log=$cellcut_windows_build/deps/build.log
  : >"$log"
  local built=()
  for package in "${cellcut_windows_sources[@]}"; do
    cellcut_say "cross-building $package from Debian's source package"
    # apt-get source checks each archive against the signed Sources index, dpkg-source
    # unpacks it with Debian's patches
    if ! (cd "$work" && apt-get source -q "$package") >>"$log" 2>&1; then
      cat "$log" >&2
      cellcut_fail "apt-get source $package failed"
      return 1
    fi
    local dir dsc version
    dir=$(cd "$work" && cellcut_windows_unpacked "$package") || {
      cellcut_fail "no unpacked source of $package"
      return 1
    }
    dsc=("$work/$package"_*.dsc)
    version=$(sed -n 's/^Version: //p' "${dsc[0]}" | head -n 1)
    if ! cellcut_windows_build_one "$package" "$work/$dir" "${version%-*}" "$work/objects-$package" >>"$log" 2>&1; then
      cat "$log" >&2
      cellcut_fail "the cross build of $package failed"
      return 1
    fi
    built+=("$package $version")
  done
  printf '%s\n' "${built[@]}" >"$stamp"
  rm -rf -- "$work"
}

cellcut_windows_configure() {
  cmake -S "$cellcut_root" -B "$cellcut_windows_build" -DCMAKE_TOOLCHAIN_FILE="$cellcut_windows_toolchain" \
    -DCELLCUT_WINDOWS_DEPS="$cellcut_windows_prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Wine in a prefix of its own under a temporary folder, silent, with no display.
cellcut_windows_wine_env() {
  if [ -z "${cellcut_windows_wine_home:-}" ]; then
    cellcut_windows_wine_home=$(mktemp -d "${TMPDIR:-/tmp}/cellcut-wine-XXXXXX") || return 1
  fi
  export WINEPREFIX=$cellcut_windows_wine_home/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

cellcut_windows_wine_end() {
  if [ -n "${cellcut_windows_wine_home:-}" ]; then
    WINEPREFIX=$cellcut_windows_wine_home/prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1
    rm -rf -- "$cellcut_windows_wine_home"
    cellcut_windows_wine_home=
  fi
}
