#!/usr/bin/env bash
# CI for the static Linux programs: builds linecount with LINECOUNT_STATIC
# for x86-64, with the tests, and cross-builds it for 64-bit ARM; packs both
# tarballs and checks what they hold; then, with the programs as unpacked
# from them, checks that neither asks for an interpreter, runs the whole
# suite against the x86-64 one and the end-to-end suite against the ARM one
# under qemu-aarch64, and compares the example project's report with the
# one of the dynamic build.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ensure_build_packages binutils=readelf \
  g++-aarch64-linux-gnu=aarch64-linux-gnu-g++ qemu-user=qemu-aarch64

version=$(sed -n 's/^project(linecount VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# Fails unless EXE is an ELF program that names no interpreter, the dynamic
# loader that a program linked against shared libraries needs.
check_no_interpreter() {
  local exe=$1 headers
  headers=$(readelf -l "$exe")
  if grep -q INTERP <<<"$headers"; then
    echo "$exe asks for an interpreter:"
    grep -A1 INTERP <<<"$headers"
    return 1
  fi
  echo "$exe: $(grep -m1 'Elf file type' <<<"$headers"), no interpreter"
}

# Packs the tarball of the static build in FOLDER, checks that it holds the
# program, its manual page, the README and the license, and nothing else,
# in one folder named as the tarball, and unpacks it in FOLDER/unpacked.
#   check_tarball FOLDER ARCH
check_tarball() {
  local folder=$1 arch=$2 name listing expected
  name="linecount-$version-linux-$arch"
  (cd "$folder" && cpack -G TGZ)
  [ -f "$folder/$name.tar.gz" ] || { echo "cpack made no $folder/$name.tar.gz"; return 1; }
  listing=$(tar -tzf "$folder/$name.tar.gz" | sort)
  expected=$(printf '%s\n' "$name/LICENSE" "$name/README.md" "$name/linecount" \
    "$name/linecount.1" | sort)
  if [ "$listing" != "$expected" ]; then
    echo "$name.tar.gz holds:"
    printf '%s\n' "$listing"
    return 1
  fi
  echo "$name.tar.gz: the program, linecount.1, README.md and LICENSE"
  rm -rf "$folder/unpacked"
  mkdir "$folder/unpacked"
  tar -xzf "$folder/$name.tar.gz" -C "$folder/unpacked"
}

# Both programs and their tarballs.
cmake -S . -B build-static -DLINECOUNT_STATIC=ON -DBUILD_TESTING=ON -DLINECOUNT_WERROR=ON
cmake --build build-static --parallel
check_tarball build-static x86_64
cmake -S . -B build-arm64-static -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DLINECOUNT_STATIC=ON -DBUILD_TESTING=OFF -DLINECOUNT_WERROR=ON
cmake --build build-arm64-static --parallel
check_tarball build-arm64-static aarch64
x86_64="$PWD/build-static/unpacked/linecount-$version-linux-x86_64/linecount"
aarch64="$PWD/build-arm64-static/unpacked/linecount-$version-linux-aarch64/linecount"
check_no_interpreter "$x86_64"
check_no_interpreter "$aarch64"

# The whole suite against the x86-64 program. The ARM one is started by the
# x86-64 tests through the emulator, which runs a static program with no
# sysroot.
status=0
LINECOUNT_EXE="$x86_64" ci_tests "static x86-64" ctest --test-dir build-static --output-on-failure \
  --parallel "$(nproc)" </dev/null || status=$?
[ "$status" -eq 0 ] || { echo "the test suite failed against the static program ($status)"; exit "$status"; }
LINECOUNT_EXE="$aarch64" LINECOUNT_RUNNER=qemu-aarch64 \
  ci_tests "static ARM under qemu" timeout 600 build-static/linecount_tests \
  --gtest_filter='EndToEnd.*:Faults.*:Trees/Threads.*:Walk/Limits.*' </dev/null ||
  status=$?
[ "$status" -eq 0 ] || { echo "the end-to-end suite failed against the static ARM program ($status)"; exit "$status"; }

# The example project's report from the dynamic build and from each static
# one: the same lines.
example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
mkdir "$example/x86_64" "$example/aarch64"
compare_example_reports "$example/x86_64" "static x86-64" "$x86_64"
compare_example_reports "$example/aarch64" "static ARM" "$aarch64" qemu-aarch64
