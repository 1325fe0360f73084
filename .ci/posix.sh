#!/usr/bin/env bash
# CI for the generic POSIX layer, the one every system but Linux, macOS and
# Windows builds: builds linecount and its tests on Linux with that layer in
# place of Linux's (LINECOUNT_PLATFORM=generic), runs the whole suite
# against it, and compares the example project's report with the one of
# the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ensure_build_packages

cmake -S . -B build-generic -DLINECOUNT_PLATFORM=generic -DBUILD_TESTING=ON \
  -DLINECOUNT_WERROR=ON
cmake --build build-generic --parallel
# The layer in use is the generic one: Linux's own file is not built.
objects=build-generic/CMakeFiles/linecount_core.dir/build.make
if grep -q platform_linux "$objects" || ! grep -q process_generic "$objects"; then
  echo "build-generic builds Linux's layer, not the generic one"
  exit 1
fi
status=0
ci_tests "generic POSIX layer" ctest --test-dir build-generic --output-on-failure --parallel "$(nproc)" </dev/null ||
  status=$?
[ "$status" -eq 0 ] || { echo "the test suite failed against the generic layer ($status)"; exit "$status"; }

example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
compare_example_reports "$example" "generic POSIX" build-generic/linecount
