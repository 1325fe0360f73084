#!/usr/bin/env bash
# CI for 64-bit ARM: cross-builds linecount and its tests for aarch64 with
# the GNU cross compiler, runs the whole test suite under qemu-aarch64
# (the end-to-end tests start the ARM linecount through it as well), packs
# the arm64 .deb, and compares the example project's report with the one of
# the build of this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ensure_packages cmake=cmake make=make g++=g++ util-linux=setpriv \
  dpkg-dev=dpkg-shlibdeps \
  g++-aarch64-linux-gnu=aarch64-linux-gnu-g++ qemu-user=qemu-aarch64 \
  libgtest-dev=/usr/src/googletest/CMakeLists.txt

sysroot=/usr/aarch64-linux-gnu
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"

# GoogleTest for the target, from the sources that libgtest-dev ships.
gtest=build-arm64-gtest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$PWD/$gtest/install"
  cmake --build "$gtest" --parallel
  cmake --install "$gtest"
fi

cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DLINECOUNT_WERROR=ON -DGTest_DIR="$PWD/$gtest/install/lib/cmake/GTest"
cmake --build build-arm64 --parallel

# CTest and the test discovery run the ARM programs through the emulator
# that the toolchain file names; the end-to-end tests start linecount
# through LINECOUNT_RUNNER.
unset LINECOUNT_EXE
check_test_names build-arm64 qemu-aarch64 -L "$sysroot"
status=0
LINECOUNT_RUNNER="qemu-aarch64 -L $sysroot" ci_tests "64-bit ARM under qemu" \
  ctest --test-dir build-arm64 --output-on-failure --parallel "$(nproc)" </dev/null ||
  status=$?
[ "$status" -eq 0 ] || { echo "the test suite failed under qemu-aarch64 ($status)"; exit "$status"; }

# The arm64 package, with the program and its manual page.
(cd build-arm64 && cpack -G DEB)
check_deb build-arm64/linecount_*_arm64.deb arm64
# Its dependencies are written in CMakeLists.txt; those of this machine's
# package, when .ci/run has made it, come from dpkg-shlibdeps.
host_deb=$(ls build/linecount_*_"$(dpkg --print-architecture)".deb 2>/dev/null || true)
if [ -n "$host_deb" ]; then
  host_depends=$(dpkg-deb -f "$host_deb" Depends)
  arm64_depends=$(dpkg-deb -f build-arm64/linecount_*_arm64.deb Depends)
  if [ "$host_depends" != "$arm64_depends" ]; then
    echo "the arm64 package depends on '$arm64_depends', this machine's on"
    echo "'$host_depends': update CPACK_DEBIAN_PACKAGE_DEPENDS in CMakeLists.txt"
    exit 1
  fi
fi

# The example project's report from this machine's build and from the ARM
# one: the same lines.
example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
compare_example_reports "$example" ARM build-arm64/linecount qemu-aarch64 -L "$sysroot"
