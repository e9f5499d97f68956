#!/usr/bin/env bash
# The Debian packages the build, the tests and the tools need, all in this one file
# (clang-format, version 14 on Debian 12, for scripts/check-format.sh and scripts/format.sh).
# Sourced by every script here; installs what is missing (as root or through sudo).
QUILLMONT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev fonts-dejavu-core libpixman-1-dev xvfb
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libfmt-dev libpcre2-dev libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  locales clang-format
)
# Only for scripts/fuzz.sh (clang with libFuzzer and the sanitizers) and for
# scripts/check-windows.sh (the MinGW-w64 cross compiler, run by test.sh as well).
QUILLMONT_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
QUILLMONT_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
# Only for scripts/orca-check.sh: the Orca screen reader over an AT-SPI bus on a virtual X
# display with a window manager (its window states read and set by xprop and wmctrl), keys
# sent through XTest, the processes it starts ended by their ids.
QUILLMONT_ORCA_PACKAGES=(orca at-spi2-core python3-pyatspi xvfb openbox x11-utils wmctrl xdotool dbus-daemon dbus-bin
  procps)

quillmont_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    # Only a sudo that runs without asking: a prompt (or sudo's refusal after it) in the
    # middle of a build helps nobody, the command to run does.
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      echo "missing Debian packages: ${missing[*]}" >&2
      echo "installing them takes root or sudo without a password prompt; as root, run:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "(or, where sudo asks for your password: run 'sudo -v', then this script again)" >&2
      return 1
    fi
  fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The parallel jobs of a build or a CTest run: QUILLMONT_JOBS when set (a developer who shares
# the machine caps them), else every core.
quillmont_jobs() {
  echo "${QUILLMONT_JOBS:-$(nproc)}"
}

# Configures the build folder once and builds the targets named (everything when none is).
quillmont_build() {
  local root build
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${QUILLMONT_BUILD_DIR:-$root/build}
  quillmont_install_packages "${QUILLMONT_PACKAGES[@]}"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  local targets=()
  local target
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$build" --parallel "$(quillmont_jobs)" "${targets[@]}"
}
