#!/usr/bin/env bash
# CI for the Windows build: cross-builds linecount.exe with MinGW-w64, packs
# its zip, and runs the end-to-end suite against it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh

ensure_build_packages g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix wine=wine

# linecount.exe, and the zip that ships it.
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DBUILD_TESTING=OFF -DLINECOUNT_WERROR=ON
cmake --build build-windows --parallel
(cd build-windows && cpack)
# The parent that puts linecount.exe on PIPE_NOWAIT pipes, which the
# end-to-end suite finds beside it; without it that test would be skipped.
[ -f build-windows/linecount_pipe_parent.exe ] ||
  { echo "build-windows/linecount_pipe_parent.exe was not built"; exit 1; }

# The tests are Linux programs; they copy linecount.exe beside each fixture
# and start it through Wine.
cmake -S . -B build -DLINECOUNT_WERROR=ON
cmake --build build --parallel --target linecount_tests

# A Wine of its own, quiet, without the offers to install .NET and HTML
# support that a new prefix makes. The prefix is made once up front (its
# first start is slow), and only then is the server kept up between the
# tests' runs: a server started on a prefix not yet made has its first
# programs start in a system folder that does not exist yet, and Wine says
# so. The server that made the prefix is let end first, as it saves it.
WINEPREFIX=$(mktemp -d)
example=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$example"' EXIT
wineboot --init </dev/null
wineserver -w
wineserver -p

status=0
LINECOUNT_EXE="$PWD/build-windows/linecount.exe" LINECOUNT_RUNNER=wine ci_tests "end-to-end under Wine" \
  timeout 600 build/linecount_tests --gtest_filter='EndToEnd.*:Trees/Threads.*' </dev/null ||
  status=$?
[ "$status" -eq 0 ] || { echo "the end-to-end suite failed under Wine ($status)"; exit "$status"; }

# The example project's report from both builds: the same lines.
compare_example_reports "$example" Windows build-windows/linecount.exe wine
