#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need on a fresh Debian machine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
  wine wine32:i386 \
  clang libclang-rt-14-dev llvm \
  liblz4-dev zlib1g-dev libpng-dev libtiff-dev libjpeg-dev liblcms2-dev nlohmann-json3-dev \
  ghostscript valgrind linux-perf \
  cups cups-daemon cups-client cups-filters cups-ppdc libcups2-dev libcupsimage2-dev \
  libpappl-dev cups-ipp-utils chromium netpbm python3 \
  help2man groff-base man-db bash-completion
