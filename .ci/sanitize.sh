#!/usr/bin/env bash
# CI: builds the project a second time, in build-asan, with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs the whole test suite against that
# build. The end-to-end tests run the sanitized linecount built beside them.
# Any sanitizer report fails the run, even one from a run whose test looked
# only at its standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v clang++ >/dev/null || missing+=(clang)
command -v make >/dev/null || missing+=(make)
command -v setpriv >/dev/null || missing+=(util-linux)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-*.a" >/dev/null ||
  missing+=(libclang-rt-dev)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every process writes its reports here, the unprivileged runs included.
reports="$work/reports"
mkdir "$reports"
chmod 1777 "$reports"

# LeakSanitizer stops the process's threads with ptrace, which some
# sandboxes forbid; there it cannot work and is turned off, with a note.
leaks=1
printf '#include <cstdlib>\nint main() { return std::malloc(7) == nullptr; }\n' \
  >"$work/leak.cpp"
clang++ $flags "$work/leak.cpp" -o "$work/leak"
leak_report=$(ASAN_OPTIONS=detect_leaks=1 "$work/leak" 2>&1 || true)
if ! grep -q 'detected memory leaks' <<<"$leak_report"; then
  echo "note: LeakSanitizer does not work here; leak checks are off"
  leaks=0
fi

export ASAN_OPTIONS="detect_leaks=$leaks:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# The tests must run the linecount of this build, not one named from outside.
unset LINECOUNT_EXE

# clang rather than the default compiler: its UndefinedBehaviorSanitizer
# honours log_path, so that no report can hide in a run's standard error.
if [ -f build-asan/CMakeCache.txt ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi

status=0
{
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DLINECOUNT_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" &&
    cmake --build build-asan --parallel &&
    ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)"
} || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "== sanitizer reports =="
  cat "$reports"/*
  echo "sanitizer reports were written"
  exit 1
fi
[ "$status" -eq 0 ] || { echo "the sanitizer build or its tests failed ($status)"; exit "$status"; }
echo "sanitizer build: all tests passed, no reports"
