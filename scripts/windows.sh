#!/usr/bin/env bash
# Builds the tool for Windows on this Debian machine and checks it under Wine:
#   1. Qt 5.15 for Windows (qtbase from Debian's own source package, cross-compiled with
#      mingw-w64, posix threads), built once per machine into ~/.cache/korvane/;
#   2. the project for Windows into build-win/ (production_tool.exe, korvane-cli.exe,
#      unit_simulator.exe, tests);
#   3. the test suite under Wine, then the slots of korvane-cli.exe in a simulated station
#      (scripts/wine_slots.sh: skipped, saying why, where no network namespace can be made);
#   4. the station zip build-win/korvane-production-tool-<version>[-<revision>]-win64.zip
#      (the build's own version and git revision, from build-win/version.txt);
#   5. the packaged program started under Wine: a screenshot and a connection to a simulated unit.
#   Steps 3 to 5 run in a network namespace of their own where the machine gives one
#   (see in_own_network), so that their ports never meet anything else on the machine.
#   (libpq, PostgreSQL's client library for the shared ledger, and the OpenSSL it uses for
#   TLS are built the same way, once.)
# The first Qt build takes most of an hour on two cores; later runs reuse it.
# `windows.sh qt` stops after step 1; `windows.sh deps` builds only OpenSSL and libpq;
# `windows.sh package` leaves out step 3; `windows.sh slots` builds and runs only the
# slots check of step 3. (`windows.sh wine-session ...` is how the script runs steps 3 to
# 5 inside the namespace.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${KORVANE_CACHE:-$HOME/.cache/korvane}
jobs=${JOBS:-$(nproc)}
# The seconds since the run began, also in the Wine session that the script runs as a
# process of its own (in_own_network).
export KORVANE_WINDOWS_BEGAN=${KORVANE_WINDOWS_BEGAN:-$(date +%s)}
say() { echo "== [$(date +%H:%M:%S), $(($(date +%s) - KORVANE_WINDOWS_BEGAN)) s] $*"; }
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
              dpkg-dev wine wine64 xvfb iproute2 xauth x11-utils imagemagick zip unzip
              nlohmann-json3-dev cmake ninja-build make python3 perl fonts-noto-cjk fonts-dejavu-core xdotool
              postgresql openssl  # the server and certificates of the TLS test, which runs under Wine too
              # The Linux build of the simulated units behind the slots check (what its
              # configure asks for; scripts/setup.sh lists them too).
              g++ qtbase5-dev qtbase5-dev-tools libqrcodegencpp-dev libbenchmark-dev)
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

# Source packages come from a deb-src entry of our own, made from the machine's own package
# sources: each entry for this Debian release that the machine already uses for binary
# packages, with deb-src in place of deb. The machine's sources list is untouched, and the
# script works with whatever mirror the machine is set up for.
deb_src_entries() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  local f
  # deb822 files: one paragraph per entry.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in */korvane-deb-src.sources) continue ;; esac
    awk -v codename="$codename" '
      function flush() {
        if (para != "" && types ~ /(^|[ \t])deb([ \t]|$)/ && suites ~ ("(^|[ \t])" codename "([-a-z]*)?([ \t]|$)") && enabled !~ /^[ \t]*no/) {
          sub(/^Types:[^\n]*/, "Types: deb-src", para); printf "%s\n", para
        }
        para = ""; types = ""; suites = ""; enabled = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      { para = para $0 "\n" }
      /^Types:/ { types = substr($0, 7) }
      /^Suites:/ { suites = substr($0, 8) }
      /^Enabled:/ { enabled = substr($0, 9) }
      END { flush() }' "$f"
  done
  # One-line files: "deb [options] URI suite components".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ ("^" codename "(-[a-z]+)?$")) { line = $0; sub(/^deb/, "deb-src", line); print line }
      }' "$f"
  done
}

enable_deb_src() {
  local f=/etc/apt/sources.list.d/korvane-deb-src.sources entries
  [ -f "$f" ] && return 0
  entries=$(deb_src_entries)
  if [ -z "$entries" ]; then
    echo "no Debian package source for this release in /etc/apt; add a deb-src entry by hand" >&2
    return 1
  fi
  say "enabling Debian source packages in $f, from the machine's own package sources"
  # A one-line entry cannot go into a deb822 file: those go to a .list of their own.
  local deb822 oneline
  deb822=$(printf '%s\n' "$entries" | grep -v '^deb-src ' || true)
  oneline=$(printf '%s\n' "$entries" | grep '^deb-src ' || true)
  if [ -n "$oneline" ]; then
    printf '%s\n' "$oneline" | $SUDO tee /etc/apt/sources.list.d/korvane-deb-src.list >/dev/null
  fi
  printf '%s\n' "$deb822" | $SUDO tee "$f" >/dev/null
  $SUDO apt-get update -qq
}

# Unpacks a Debian source package into $cache/src/<package>-<version> (once) and prints the folder.
# The newest version the sources list names comes first; a mirror that no longer (or not
# yet) has its files gives way to the next older one.
fetch_source() {
  local pkg=$1 upstream_ok=${2:-} version dir
  local versions
  versions=$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -V -r -u)
  [ -n "$versions" ] || { echo "no source package $pkg" >&2; return 1; }
  for version in $versions; do
    dir=$cache/src/$pkg-$version
    if [ -f "$dir/.unpacked" ]; then echo "$dir"; return 0; fi
  done
  for version in $versions; do
    dir=$cache/src/$pkg-$version
    rm -rf "$dir" "$dir.tmp"
    mkdir -p "$dir.tmp"
    # apt-get source drops privileges to _apt when run as root; it needs a folder _apt may
    # write to, or it warns and downloads as root, which is fine here.
    if ! (cd "$dir.tmp" && apt-get source -qq "$pkg=$version" >&2); then
      local orig
      orig=$(find "$dir.tmp" -maxdepth 1 -name '*.orig.tar.*' | head -1)
      if [ -n "$upstream_ok" ] && [ -n "$orig" ]; then
        # A mirror that lacks the Debian part still gave the upstream source, which is
        # all a library compiled from its sources needs.
        echo "source package $pkg $version: Debian's changes could not be fetched; using the upstream source" >&2
        mkdir "$dir.tmp/upstream"
        tar -xf "$orig" -C "$dir.tmp/upstream"
        mv "$(find "$dir.tmp/upstream" -mindepth 1 -maxdepth 1 -type d | head -1)" "$dir"
        rm -rf "$dir.tmp"
        touch "$dir/.unpacked"
        echo "$dir"
        return 0
      fi
      echo "source package $pkg $version could not be fetched; trying an older one" >&2
      rm -rf "$dir.tmp"
      continue
    fi
    local top
    top=$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -1)
    mv "$top" "$dir"
    rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
    echo "$dir"
    return 0
  done
  echo "no version of source package $pkg could be fetched" >&2
  return 1
}

QT_CONFIGURE_OPTIONS=(
  -xplatform win32-g++ -release -opensource -confirm-license
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-feature-tabletevent
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype
  -no-feature-sql -no-direct2d -no-vulkan
  # Not used by the tool, its tests or its label printing: left out to save build time.
  -no-feature-network -no-feature-xml -no-feature-concurrent -no-gif -no-ico -no-libjpeg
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
  echo "== $(date '+%F %T') build starts (an interrupted one goes on where it stopped)" >>"$log"
  # (Each step ends the subshell on failure by itself: `set -e` does not hold inside a
  # subshell whose status is tested.)
  (
    export PATH=$bindir:$PATH
    cd "$build" || exit 1
    if [ ! -f Makefile ]; then
      "$src/configure" -prefix "$prefix" "${QT_CONFIGURE_OPTIONS[@]}" \
        -device-option CROSS_COMPILE=x86_64-w64-mingw32- || exit 1
    fi
    # A build cut off mid-compile (the session ended) can leave an empty object file
    # that make takes for done; the link would then miss its symbols.
    find . -name '*.o' -size 0 -delete
    # With examples and tests left out (-nomake), the top level builds qmake and src/: the
    # modules, the host tools (moc, rcc, uic) and the plugins. Installing it also installs
    # the mkspecs and the CMake package files the project finds Qt by.
    make -j"$jobs" || exit 1
    make install || exit 1
  ) >>"$log" 2>&1 || { echo "Qt build failed; the end of $log:" >&2; tail -40 "$log" >&2; return 1; }
  echo "$((SECONDS - qtstart))" >"$prefix/.build-seconds"
  touch "$prefix/.complete"
  say "Qt for Windows built in $((SECONDS - qtstart)) s" >&2
  echo "$prefix"
}

# Builds a library for Windows once per machine, into $cache/<name>-win64-<version>-<key>,
# and prints that folder; one with a .complete marker is reused. The function `steps` runs
# in a fresh build folder with the mingw-w64 links first on PATH, given the source and
# install folders; its output goes to a log beside the install folder.
cached_build() {
  local what=$1 name=$2 version=$3 key=$4 src=$5 steps=$6 duration=$7
  local prefix=$cache/$name-win64-$version-$key
  if [ -f "$prefix/.complete" ]; then
    say "$what for Windows: reusing $prefix" >&2
    echo "$prefix"; return 0
  fi
  local bindir log build
  bindir=$(toolchain_links)
  log=$cache/$name-win64-$version-$key.log
  build=$cache/build/$name-$version-$key
  say "$what for Windows $version: building into $prefix ($duration); log: $log" >&2
  local began=$SECONDS
  rm -rf "$build"
  mkdir -p "$build"
  (
    export PATH=$bindir:$PATH
    cd "$build" || exit 1
    "$steps" "$src" "$prefix"
  ) >>"$log" 2>&1 || { echo "$what build failed; the end of $log:" >&2; tail -40 "$log" >&2; return 1; }
  echo "$((SECONDS - began))" >"$prefix/.build-seconds"
  touch "$prefix/.complete"
  say "$what for Windows built in $((SECONDS - began)) s" >&2
  echo "$prefix"
}

# OpenSSL for libpq's TLS (sslmode=require / verify-full to the shared ledger's server):
# Debian's own source package, cross-compiled with the same compilers, shared (the zip
# carries libssl-3-x64.dll and libcrypto-3-x64.dll beside libpq.dll). Prints the install
# folder. (Each step returns on failure by itself: `set -e` does not hold inside the
# subshell of cached_build, whose status is tested.)
OPENSSL_CONFIGURE_OPTIONS=(
  mingw64 shared no-tests --cross-compile-prefix=x86_64-w64-mingw32-
)
openssl_steps() {
  local src=$1 prefix=$2
  # libdir=lib: the libraries where libpq's configure looks for them (not lib64).
  perl "$src/Configure" "${OPENSSL_CONFIGURE_OPTIONS[@]}" --prefix="$prefix" --libdir=lib || return 1
  make -j"$jobs" build_sw || return 1
  # The libraries, their headers and the openssl command; no manual pages (OpenSSL 3.0
  # has no no-docs option: install_sw leaves them out).
  make install_sw || return 1
}
build_openssl() {
  local src version key
  src=$(fetch_source openssl)
  version=$(basename "$src" | sed 's/^openssl-//')
  key=$(printf '%s\n' "${OPENSSL_CONFIGURE_OPTIONS[@]}" "x86_64-w64-mingw32-posix" | sha256sum | cut -c1-12)
  cached_build OpenSSL openssl "$version" "$key" "$src" openssl_steps "most of an hour on two busy cores"
}

# libpq, PostgreSQL's client library, for the optional shared ledger: Debian's own
# source package postgresql-15, cross-compiled with the same compilers, only the parts
# libpq needs (src/include, src/common, src/port, src/interfaces/libpq). Prints the
# install folder. TLS comes from the OpenSSL built above ($openssl); its folder's name
# (version and options) is part of the cache key, so a new OpenSSL builds a new libpq.
LIBPQ_CONFIGURE_OPTIONS=(
  --host=x86_64-w64-mingw32 --without-readline --without-zlib --without-icu --with-ssl=openssl
  --without-ldap --without-gssapi --disable-nls
)
libpq_steps() {
  local src=$1 prefix=$2
  "$src/configure" --prefix="$prefix" "${LIBPQ_CONFIGURE_OPTIONS[@]}" \
    --with-includes="$openssl/include" --with-libraries="$openssl/lib" || return 1
  make -C src/include || return 1
  make -j"$jobs" -C src/common || return 1
  make -j"$jobs" -C src/port || return 1
  make -j"$jobs" -C src/interfaces/libpq || return 1
  make -C src/include install || return 1
  make -C src/interfaces/libpq install || return 1
}
build_libpq() {
  local src version key
  src=$(fetch_source postgresql-15)
  version=$(basename "$src" | sed 's/^postgresql-15-//')
  key=$(printf '%s\n' "${LIBPQ_CONFIGURE_OPTIONS[@]}" "$(basename "$openssl")" | sha256sum | cut -c1-12)
  cached_build libpq libpq "$version" "$key" "$src" libpq_steps "a few minutes"
}

# qrcodegen (nayuki's QR code library, Debian's source package qr-code-generator) for the
# label printing on Windows: unpacked into the cache, handed to the project's CMake.
fetch_qrcodegen() {
  fetch_source qr-code-generator upstream-ok
}

# Windows runtime DLLs a program needs from Qt and mingw-w64, found by following the
# import tables from the given files; system DLLs (not in these folders) are left out.
dll_closure() {
  local qt=$1; shift
  local dirs=("$qt/bin" "$libpq/bin" "$libpq/lib" "$openssl/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
  local -A seen=()
  local queue=("$@") f dll d
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
      [ -n "${seen[$dll]:-}" ] && continue
      seen[$dll]=1
      # Windows names DLLs without regard to case (an import may say LIBPQ.dll).
      local found=""
      for d in "${dirs[@]}"; do
        found=$(find "$d" -maxdepth 1 -type f -iname "$dll" 2>/dev/null | head -1)
        if [ -n "$found" ]; then echo "$found"; queue+=("$found"); break; fi
      done
    done
  done
}

# The simulated units behind the slots under Wine are the Linux build's (the station's
# segments are Linux network namespaces): unit_simulator and slot_line, built with this
# machine's compilers and Qt into build-win/linux-units. Where that cannot be configured
# (install_packages could not install what it needs) the slots check says so and skips.
build_linux_units() {
  local out=$root/build-win/linux-units log=$root/build-win/linux-units.log
  say "building the simulated units for Linux into $out"
  if ! cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
    say "the Linux build of the simulated units cannot be configured here (see $log): the slots check will skip"
    return 0
  fi
  cmake --build "$out" --parallel "$jobs" --target unit_simulator slot_line >>"$log" 2>&1 ||
    { tail -20 "$log" >&2; return 1; }
}

build_project() {
  local qt=$1 qr=$2
  local out=$root/build-win
  say "building the project for Windows into $out"
  # Configured every time (quick when nothing changed), so that a build folder from an
  # earlier run takes the current Qt, libpq and qrcodegen folders.
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DQRCODEGEN_SOURCE_DIR="$qr" -DLIBPQ_DIR="$libpq" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine_qtest.sh" >/dev/null
  cmake --build "$out" --parallel "$jobs"
}

# The Wine session binds UDP 8082 and 5000 and TCP ports on loopback, as the Linux suite
# does; in a network namespace of its own, with only its loopback (up), it never meets
# another build's tests or a simulated line on this machine. Wine creates a Windows
# program's sockets in the wineserver, not in the program's process (shown: a wineserver
# started inside a namespace binds a port that a Linux program outside holds, and one
# started outside fails on it, whichever side the program runs on), so the server starts
# inside with everything else: Xvfb, the suite with the TLS test's PostgreSQL, the
# packaged program and its simulated unit. The namespace ends with its last process.
# Where the machine gives no namespace (no unshare, or not allowed), or with
# KORVANE_WINE_NETNS=0, the session runs in the machine's network, and a test program
# that finds a discovery port held by another program skips, saying which
# (tests/support/discovery_ports.h).
in_own_network() {
  local enter=(unshare --net)
  # A user who is not root gets one inside a user namespace of its own, where the machine
  # allows that: mapped to itself (Wine keeps its server's folder per user id), with the
  # capabilities kept for `ip`.
  if [ "$(id -u)" -ne 0 ]; then enter=(unshare --map-current-user --keep-caps --net); fi
  if [ "${KORVANE_WINE_NETNS:-1}" = 0 ]; then
    say "Wine in this machine's network (KORVANE_WINE_NETNS=0)"
  elif "${enter[@]}" ip link set lo up 2>/dev/null; then
    say "Wine in a network namespace of its own (loopback only)"
    "${enter[@]}" sh -c 'ip link set lo up && exec "$@"' sh "$@"
    return
  else
    say "no network namespace to be had here ('${enter[*]}' refused): Wine in this machine's network;" \
      "tests that find a discovery port held by another program skip"
  fi
  "$@"
}

# A throw-away Wine prefix and a virtual X display for everything that runs under Wine.
# Without an X display Wine cannot start even a console program's window station; the
# DLL overrides keep a new prefix from asking to install Mono and Gecko.
start_wine_session() {
  local qt=$1
  wine_tmp=$(mktemp -d /tmp/korvane-wine.XXXXXX)
  export WINEPREFIX=$wine_tmp/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  say "new Wine prefix $WINEPREFIX on display $DISPLAY"
  # One wineserver for the whole session, started with no pipe of ours: a Wine command
  # that starts the server hands its output to it and Wine's service programs, which keep
  # it open while any Wine program runs (stop_wine_session ends it). The server starts in
  # the prefix's folder, which must exist before wineboot fills it.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot -i >/dev/null 2>&1
  # A program that crashes under Wine with a display starts Wine's debugger, whose dialog
  # waits for a click that never comes: the crash would look like a hang. Without the
  # dialog the debugger prints the backtrace and the program ends with an error.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Windows has "Microsoft YaHei" and "Segoe UI"; a Wine prefix has no Chinese font of its
  # own, so the names the tool asks for are pointed at the Noto CJK font from Debian.
  local font
  for font in "Microsoft YaHei" "SimSun" "Segoe UI"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "Noto Sans CJK SC" /f \
      >/dev/null 2>&1
  done
  # Qt's and mingw-w64's DLLs are found through Wine's PATH; Qt's plugins where Qt was installed.
  local gcc_dir
  gcc_dir=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix | tail -1)
  WINEPATH="$(winepath -w "$qt/bin");$(winepath -w "$libpq/bin");$(winepath -w "$libpq/lib");$(winepath -w "$openssl/bin");$(winepath -w "$gcc_dir");$(winepath -w /usr/x86_64-w64-mingw32/lib)"
  export WINEPATH
}

stop_wine_session() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "${wine_tmp:-}" ]; then rm -rf "$wine_tmp"; fi
}

# Wine hands no QT_* variable of the Linux environment to a Windows program (it keeps a
# Linux Qt's settings away from Windows programs), so the tests' QT_QPA_PLATFORM=offscreen
# never reached them: they ran on the windows platform plugin, with native dialogs. The
# prefix's own environment (HKCU\Environment) does reach them; it is set for the suite only,
# since the packaged program afterwards runs on its windows plugin as on a station.
wine_env() {
  wine reg add 'HKCU\Environment' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
}

run_suite_under_wine() {
  say "the test suite under Wine (offscreen platform)"
  # The offscreen plugin on Windows draws text with fonts from one folder, not the
  # system's: Debian's Noto CJK (Chinese) and DejaVu (Latin), linked into one.
  local fonts=$wine_tmp/fonts
  mkdir -p "$fonts"
  ln -sf /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc \
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$fonts/"
  wine_env QT_QPA_PLATFORM offscreen
  wine_env QT_QPA_FONTDIR "$(winepath -w "$fonts")"
  wine_env QT_LOGGING_RULES 'qt.qpa.*=false'
  local status=0 name listing=$wine_tmp/ctest.out
  (cd "$root/build-win" && ctest --output-on-failure --timeout 600 --parallel "$jobs") 2>&1 | tee "$listing" ||
    status=$?
  local log=$root/build-win/Testing/Temporary/LastTest.log
  # CTest shows a report only for a failure: the reasons of the programs that skipped
  # because another program holds a discovery port (in this machine's network only) are
  # taken from its log, one line per reason with the programs that gave it.
  local held
  held=$(sed -n 's/^SKIP   : \([A-Za-z0-9_]*\)::initTestCase() \(.*is held by another program.*\)$/\2\t\1/p' \
    "$log" 2>/dev/null |
    awk -F'\t' '{ who[$1] = who[$1] (who[$1] == "" ? "" : ", ") $2 } END { for (r in who) print r " (" who[r] ")" }')
  if [ -n "$held" ]; then
    say "skipped, a discovery port being held by another program:"
    printf '   %s\n' "$held"
  fi
  # The tests that are not built for Windows (they enter Linux network namespaces) are
  # listed by CTest as skipped, each with its reason (tests/CMakeLists.txt): one line each.
  local unbuilt
  unbuilt=$(sed -n 's/^\(test_[A-Za-z0-9_]*\): \(not built for Windows: .*\)$/\1: skipped under Wine: \2/p' "$log" \
    2>/dev/null | sort -u)
  if [ -n "$unbuilt" ]; then
    say "not run under Wine:"
    printf '   %s\n' "$unbuilt"
  fi
  # CTest's summary counts a skipped test as passed; this line does not.
  local passed skipped ran
  passed=$(grep -cE 'Test +#[0-9]+: .* +Passed +[0-9.]+ sec' "$listing" || true)
  skipped=$(grep -cE 'Test +#[0-9]+: .*\*\*\*Skipped +[0-9.]+ sec' "$listing" || true)
  ran=$(grep -cE 'Test +#[0-9]+: ' "$listing" || true)
  suite_line="the suite under Wine: $passed passed, $skipped skipped, $((ran - passed - skipped)) failed or not run, of $ran"
  say "$suite_line"
  for name in QT_QPA_PLATFORM QT_QPA_FONTDIR QT_LOGGING_RULES; do
    wine reg delete 'HKCU\Environment' /v "$name" /f >/dev/null 2>&1
  done
  return "$status"
}

# The slots of the Windows build: korvane-cli.exe batch --slot ... in a simulated station
# of three slots (scripts/wine_slots.sh, which says what it checks, or why it skipped).
# Its wineserver must run inside the station's namespace, where the sockets are to be
# made: the session's server ends first and starts again afterwards, on the same prefix.
run_slots_under_wine() {
  say "the slots under Wine, in a simulated station"
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  local status=0
  bash "$root/scripts/wine_slots.sh" "$root/build-win" "$root/build-win/linux-units" | tee "$wine_tmp/slots.out" ||
    status=$?
  slots_line=$(tail -1 "$wine_tmp/slots.out")
  wineserver -p </dev/null >/dev/null 2>&1
  return "$status"
}

# The station zip's path, named after the build it holds: the version of the build files
# and, where the build knew it, the git revision (build-win/version.txt, "1.4 70fee697dc").
station_zip() {
  local version="" revision=""
  read -r version revision <"$root/build-win/version.txt" || true
  echo "$root/build-win/korvane-production-tool-${version:-unknown}${revision:+-$revision}-win64.zip"
}

# "1.4 (rev 70fee697dc)", or "1.4" where the build knew no revision: as the log's first line.
build_text() {
  local version="" revision=""
  read -r version revision <"$root/build-win/version.txt" || true
  echo "${version:-unknown}${revision:+ (rev $revision)}"
}

make_zip() {
  local qt=$1
  local out=$root/build-win
  local stage=$out/station/korvane-production-tool
  local zip
  zip=$(station_zip)
  say "station zip"
  rm -rf "$out/station"
  mkdir -p "$stage/platforms" "$stage/assets"
  cp "$out/production_tool.exe" "$stage/"
  # The command line for scripts, beside the window (the same Qt and libraries).
  cp "$out/korvane-cli.exe" "$stage/"
  cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$root/assets/logo.png" "$stage/assets/"
  # Labels go to the system's printers through Qt's print support plugin.
  local plugins=("$qt/plugins/platforms/qwindows.dll")
  local printing=$qt/plugins/printsupport/windowsprintersupport.dll
  if [ -f "$printing" ]; then
    mkdir -p "$stage/printsupport"
    cp "$printing" "$stage/printsupport/"
    plugins+=("$printing")
  fi
  # libpq is not in the program's imports: the tool loads it when a station's shared
  # ledger is configured, from the program's folder.
  cp "$libpq/bin/libpq.dll" "$stage/"
  plugins+=("$libpq/bin/libpq.dll")
  local dll
  for dll in $(dll_closure "$qt" "$out/production_tool.exe" "$out/korvane-cli.exe" "${plugins[@]}" | sort -u); do
    cp "$dll" "$stage/"
  done
  # The tool sets the Fusion style itself, so no style plugin is needed; PNG support is
  # built into Qt5Gui. qt.conf makes the program's own folder Qt's prefix: Qt then finds
  # its plugins only beside the exe, never in the folder this Qt was built into, so a
  # plugin missing from the zip shows here as it would on a station.
  printf '[Paths]\r\nPrefix = .\r\n' >"$stage/qt.conf"
  local build
  build=$(build_text)
  sed -e "s|@BUILD@|$build|" -e 's/$/\r/' "$root/scripts/station_readme.txt" |
    { printf '\xEF\xBB\xBF'; cat; } >"$stage/README.txt"
  # The shared ledger's schema, for the server's owner to apply (README.txt, section 5).
  sed 's/$/\r/' "$root/shared_ledger/schema.sql" >"$stage/schema.sql"
  # Zips of earlier builds go: the folder holds the zip of this build only.
  rm -f "$out"/korvane-production-tool-*win64.zip
  (cd "$out/station" && zip -qr -9 "$zip" korvane-production-tool)
  say "$(du -h "$zip" | cut -f1) $zip"
}

# The packaged program, unzipped into a folder with Chinese characters and blanks, started
# under Wine with its own windows platform plugin; a screenshot; then connected to a
# simulated unit on loopback (the Windows simulator, under Wine).
seen_working() {
  local out=$root/build-win
  local place="$wine_tmp/产线 工具"
  mkdir -p "$place"
  (cd "$place" && unzip -q "$(station_zip)")
  local app=$place/korvane-production-tool
  say "starting the packaged program from $app"
  # The packaged program must not lean on the build's Qt: no PATH or plugin path of ours.
  ( cd "$app" && WINEPATH= wine production_tool.exe \
      >"$wine_tmp/tool.out" 2>&1 ) &
  local tool_pid=$!
  local title="Korvane Production Tool v1.4" window=""
  for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "no window titled \"$title\" appeared" >&2; cat "$wine_tmp/tool.out" >&2; return 1; }
  sleep 3
  import -window root "$out/screenshot.png"
  say "screenshot: $out/screenshot.png"

  # A simulated unit on loopback, with no discovery port shared with anything else on
  # this machine. At 127.0.0.1: Wine lets a program bind only the addresses of its
  # interfaces, not the rest of 127.0.0.0/8 as Linux and Windows do.
  local unit_ip=127.0.0.1
  ( cd "$out/simulator" && wine unit_simulator.exe -n 1 --first-ip "$unit_ip" --discovery-port 0 \
      --log "$(winepath -w "$wine_tmp/unit.jsonl")" >"$wine_tmp/unit.out" 2>&1 ) &
  local unit_pid=$!
  for _ in $(seq 1 300); do grep -q '^READY' "$wine_tmp/unit.out" 2>/dev/null && break; sleep 0.2; done
  grep -q '^READY' "$wine_tmp/unit.out" || { echo "the simulated unit did not start" >&2; cat "$wine_tmp/unit.out" >&2; return 1; }

  # The operator's keystrokes: the address into the connection bar, then the connect
  # button (IP field, port, connect in focus order).
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  sleep 0.5
  xdotool key --window "$window" ctrl+a
  xdotool type --window "$window" --delay 50 "$unit_ip"
  xdotool key --window "$window" Tab Tab space
  local read_config=""
  for _ in $(seq 1 100); do
    if grep -q '"NET_CONFIG_GET"\|"cmd": *"GET"\|NET_CONFIG' "$wine_tmp/unit.jsonl" 2>/dev/null; then read_config=yes; break; fi
    sleep 0.2
  done
  sleep 2
  import -window root "$out/screenshot-connected.png"
  say "screenshot after connecting: $out/screenshot-connected.png"
  say "what the simulated unit received and answered:"
  grep -E '"(tcp|frame|connection)' "$wine_tmp/unit.jsonl" | head -8 || true
  kill "$unit_pid" "$tool_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  wait "$unit_pid" "$tool_pid" 2>/dev/null || true
  [ -n "$read_config" ] || { echo "the tool did not read the unit's configuration" >&2; return 1; }
}

main() {
  if [ "${1:-}" = wine-session ]; then
    shift
    wine_session "$@"
    return
  fi
  install_packages
  enable_deb_src
  local qt qr
  if [ "${1:-}" = deps ]; then
    openssl=$(build_openssl)
    libpq=$(build_libpq)
    return 0
  fi
  qt=$(build_qt)
  if [ "${1:-}" = qt ]; then return 0; fi
  # Globals: the DLL search and the Wine session use them too.
  openssl=$(build_openssl)
  libpq=$(build_libpq)
  qr=$(fetch_qrcodegen)
  build_project "$qt" "$qr"
  if [ "${1:-}" != package ]; then build_linux_units; fi
  in_own_network bash "$root/scripts/windows.sh" wine-session "${1:-all}" "$qt" "$openssl" "$libpq"
}

# Everything that runs under Wine: the suite (unless MODE is package), the station zip and
# the packaged program seen working. Run by main through in_own_network as
#   windows.sh wine-session MODE QT OPENSSL LIBPQ
wine_session() {
  local mode=$1 qt=$2
  openssl=$3
  libpq=$4
  trap stop_wine_session EXIT
  start_wine_session "$qt"
  local suite=0 slots=0
  # What the suite and the slots check came to, repeated at the end (set by their steps).
  suite_line="" slots_line=""
  if [ "$mode" = slots ]; then
    run_slots_under_wine
    return
  fi
  if [ "$mode" != package ]; then
    run_suite_under_wine || suite=$?
    run_slots_under_wine || slots=$?
  fi
  make_zip "$qt"
  seen_working
  say "done: $(station_zip), build-win/screenshot.png"
  if [ -n "$suite_line" ]; then say "$suite_line"; fi
  if [ -n "$slots_line" ]; then say "$slots_line"; fi
  [ "$suite" -eq 0 ] || return "$suite"
  return "$slots"
}

# On one line: bash then never reads past it, so editing this file while it runs is safe.
main "$@"; exit $?
