#!/usr/bin/env bash
# Builds the tool for Windows on this Debian machine and checks it under Wine:
#   1. Qt 5.15 for Windows (qtbase from Debian's own source package, cross-compiled with
#      mingw-w64, posix threads), built once per machine into ~/.cache/korvane/;
#   2. the project for Windows into build-win/ (production_tool.exe, unit_simulator.exe, tests);
#   3. the test suite under Wine;
#   4. the station zip build-win/korvane-production-tool-win64.zip;
#   5. the packaged program started under Wine: a screenshot and a connection to a simulated unit.
# The first Qt build takes most of an hour on two cores; later runs reuse it.
# `windows.sh qt` stops after step 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${KORVANE_CACHE:-$HOME/.cache/korvane}
jobs=${JOBS:-$(nproc)}
start=$SECONDS
say() { echo "== [$(date +%H:%M:%S), $((SECONDS - start)) s] $*"; }
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Debian's plain x86_64-w64-mingw32-g++ is the win32-threads variant, which has no std::mutex
# or std::thread. A folder of links under the plain names points at the posix variants, so
# one CROSS_COMPILE prefix serves Qt's build and the project's.
toolchain_links() {
  local bin=$cache/mingw-posix/bin
  mkdir -p "$bin"
  local t
  for t in /usr/bin/x86_64-w64-mingw32-*; do
    case $t in *-posix|*-win32|*-posix-*|*-win32-*) continue ;; esac
    ln -sfn "$t" "$bin/$(basename "$t")"
  done
  ln -sfn /usr/bin/x86_64-w64-mingw32-gcc-posix "$bin/x86_64-w64-mingw32-gcc"
  ln -sfn /usr/bin/x86_64-w64-mingw32-g++-posix "$bin/x86_64-w64-mingw32-g++"
  ln -sfn /usr/bin/x86_64-w64-mingw32-g++-posix "$bin/x86_64-w64-mingw32-c++"
  ln -sfn /usr/bin/x86_64-w64-mingw32-cpp-posix "$bin/x86_64-w64-mingw32-cpp"
  echo "$bin"
}

install_packages() {
  local want=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
              dpkg-dev wine wine64 xvfb xauth x11-utils imagemagick zip unzip
              nlohmann-json3-dev cmake ninja-build make python3 perl fonts-noto-cjk)
  local missing=() p
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Source packages come from a deb-src entry of our own, so the machine's sources list is untouched.
enable_deb_src() {
  local f=/etc/apt/sources.list.d/korvane-deb-src.sources
  if [ ! -f "$f" ]; then
    say "enabling Debian source packages in $f"
    $SUDO tee "$f" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $SUDO apt-get update -qq
  fi
}

# Unpacks a Debian source package into $cache/src/<package>-<version> (once) and prints the folder.
fetch_source() {
  local pkg=$1 version dir
  version=$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "$version" ] || { echo "no source package $pkg" >&2; return 1; }
  dir=$cache/src/$pkg-$version
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$dir.tmp"
    mkdir -p "$dir.tmp"
    # apt-get source drops privileges to _apt when run as root; it needs a folder _apt may
    # write to, or it warns and downloads as root, which is fine here.
    (cd "$dir.tmp" && apt-get source -qq "$pkg=$version" >&2)
    local top
    top=$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -1)
    mv "$top" "$dir"
    rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

QT_CONFIGURE_OPTIONS=(
  -xplatform win32-g++ -release -opensource -confirm-license
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-feature-tabletevent
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype
  -no-feature-sql -no-direct2d -no-vulkan
)

# Prints the install folder of Qt for Windows, building it first when the cache has none.
build_qt() {
  local src version key prefix bindir log
  src=$(fetch_source qtbase-opensource-src)
  version=$(basename "$src" | sed 's/^qtbase-opensource-src-//')
  key=$(printf '%s\n' "${QT_CONFIGURE_OPTIONS[@]}" "x86_64-w64-mingw32-posix" | sha256sum | cut -c1-12)
  prefix=$cache/qt5-win64-$version-$key
  if [ -f "$prefix/.complete" ]; then
    say "Qt for Windows: reusing $prefix" >&2
    echo "$prefix"; return 0
  fi
  bindir=$(toolchain_links)
  log=$cache/qt5-win64-$version-$key.log
  say "Qt for Windows $version: building into $prefix" >&2
  say "this takes most of an hour on two cores the first time; log: $log" >&2
  local qtstart=$SECONDS
  local build=$cache/build/qtbase-$version-$key
  mkdir -p "$build"
  (
    set -e
    export PATH=$bindir:$PATH
    cd "$build"
    if [ ! -f Makefile ]; then
      "$src/configure" -prefix "$prefix" "${QT_CONFIGURE_OPTIONS[@]}" \
        -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    fi
    # With examples and tests left out (-nomake), the top level builds qmake and src/: the
    # modules, the host tools (moc, rcc, uic) and the plugins. Installing it also installs
    # the mkspecs and the CMake package files the project finds Qt by.
    make -j"$jobs"
    make install
  ) >"$log" 2>&1 || { echo "Qt build failed; the end of $log:" >&2; tail -40 "$log" >&2; return 1; }
  echo "$((SECONDS - qtstart))" >"$prefix/.build-seconds"
  touch "$prefix/.complete"
  say "Qt for Windows built in $((SECONDS - qtstart)) s" >&2
  echo "$prefix"
}

main() {
  install_packages
  enable_deb_src
  local qt
  qt=$(build_qt)
  if [ "${1:-}" = qt ]; then return 0; fi
}

main "$@"
