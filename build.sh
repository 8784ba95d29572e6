#!/usr/bin/env bash
# Set-up, build, run and test of Velantrisk 2022.
#   ./build.sh run    installs what is missing, builds, and starts the program
#   ./build.sh test   installs what is missing, builds, and runs the whole test suite
# With CI=true the tests are built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build ccache pkg-config zlib1g-dev nettle-dev
          libjpeg62-turbo-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev python3 zip unzip qt6-qpa-plugins qt6-translations-l10n xvfb x11-apps
          x11-utils xdotool fonts-liberation2 poppler-utils chromium)

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_missing() {
  command -v dpkg-query >/dev/null || { echo "build.sh: this script expects a Debian system (dpkg)" >&2; exit 1; }
  local missing
  missing=$(missing_packages | tr '\n' ' ')
  [ -z "${missing// }" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
  else
    echo "Some packages are missing. Install them with:"
    echo "  sudo apt-get install -y $missing"
    exit 1
  fi
}

# The tests also run the engine's literal formats under a pt-BR process locale, to show that
# nothing in the engine reads it; that locale is generated when it is missing and we are root.
ensure_test_locale() {
  locale -a 2>/dev/null | grep -qi '^pt_BR\.utf-\?8$' && return 0
  [ "$(id -u)" -eq 0 ] || return 0
  export DEBIAN_FRONTEND=noninteractive
  dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed" ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends locales; }
  grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'pt_BR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
}

configure_and_build() {
  local dir=$1; shift
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "${gen[@]}" "${launcher[@]}" "$@"
  else
    cmake -S . -B "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$(nproc)"
}

verb=${1:-}
case "$verb" in
  run)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    if [ -x build/app/velantrisk ]; then
      exec build/app/velantrisk
    else
      echo "Everything is built. The program itself arrives with the registration desk."
    fi
    ;;
  test)
    install_missing
    ensure_test_locale
    if [ "${CI:-}" = "true" ]; then
      dir=build-ci
      # Line tables are all the sanitizers' reports need; the full debug information of every
      # object only lengthens the compiles and the links.
      ci_args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
               -DVELANTRISK_SANITIZE=ON -DVELANTRISK_BENCH_SMOKE=ON -DVELANTRISK_PCH=ON
               "-DVELANTRISK_LIBRARY_OPTIONS=-O1;-fno-sanitize=object-size")
      # The libraries below the screen at -O1 (cmake/Velantrisk.cmake). Clang 14's object-size
      # check, which works only from -O1 on, is left off there: with it and the pointer-overflow
      # check, the table journal's replay (TableJournal.cpp) comes out wrong at -O1 while every
      # check passes, and the same file is right at -O0, without either check, and under gcc.
      # The test programs and the libraries on Qt share precompiled headers; ccache caches their
      # files only when told that the header's defines and build time may be taken as they are.
      export CCACHE_SLOPPINESS=pch_defines,time_macros
      # The test programs start some 1,800 times. Linked position-dependent they start without
      # the loader relocating every pointer in their tables first (a million in the larger ones,
      # most of them the sanitizers' and the coverage's), a twentieth of a second a start.
      exe_link=-no-pie
      # The sanitized programs are large: lld links them several times faster than the default
      # linker, where it is installed (.ci/run installs it).
      if command -v ld.lld >/dev/null; then
        exe_link+=" -fuse-ld=lld"
        ci_args+=(-DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
      fi
      ci_args+=("-DCMAKE_EXE_LINKER_FLAGS=$exe_link")
      # With CI_FUZZ=true (.ci/run) the tree is built by clang with libFuzzer's coverage in every
      # library, so that the fuzz runs after the tests use this tree instead of building the
      # libraries again. A tree left by the other compiler cannot be configured again.
      if [ "${CI_FUZZ:-}" = "true" ]; then
        export CC=clang CXX=clang++
        ci_args+=(-DVELANTRISK_FUZZ=ON)
        if [ -f "$dir/CMakeCache.txt" ] &&
           ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$dir/CMakeCache.txt"; then
          echo "build.sh: $dir was made by another compiler; making it anew"
          rm -rf "$dir"
        fi
      else
        ci_args+=(-DVELANTRISK_FUZZ=OFF)
      fi
      configure_and_build "$dir" "${ci_args[@]}"
    else
      dir=build
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
    ;;
  *)
    echo "usage: ./build.sh run | test" >&2
    exit 2
    ;;
esac
