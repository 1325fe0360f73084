#!/usr/bin/env bash
# CI: builds the program's code with clang's thread safety analysis in
# build-tsa, then builds the project twice more with clang and runs the
# whole test suite against each build: in build-asan with AddressSanitizer
# and UndefinedBehaviorSanitizer, in build-tsan with ThreadSanitizer. The
# end-to-end tests run the sanitized linecount built beside them. Any
# sanitizer report fails the run, even one from a run whose test looked only
# at its standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ensure_packages cmake=cmake clang=clang++ make=make util-linux=setpriv \
  libgtest-dev=/usr/include/gtest/gtest.h \
  "libclang-rt-dev=/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.tsan-*.a"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every process writes its reports here, the unprivileged runs included.
reports="$work/reports"
mkdir "$reports"
chmod 1777 "$reports"

# The tests must run the linecount of each build, not one named from outside.
unset LINECOUNT_EXE LINECOUNT_RUNNER

# Builds the suite in folder with the sanitizer flags and runs it, with the
# words of runner before ctest, then fails on any report.
#   run_suite NAME FOLDER FLAGS [RUNNER...]
run_suite() {
  local name=$1 folder=$2 flags=$3 status=0
  shift 3
  echo "== $name: $folder =="
  # clang rather than the default compiler: its sanitizers honour log_path,
  # so that no report can hide in a run's standard error.
  remove_unless_clang_build "$folder"
  {
    cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ \
      -DLINECOUNT_WERROR=ON \
      -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" &&
      cmake --build "$folder" --parallel &&
      ci_tests "$name" "$@" ctest --test-dir "$folder" --output-on-failure --parallel "$(nproc)"
  } || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "== sanitizer reports =="
    cat "$reports"/*
    echo "$name: sanitizer reports were written"
    exit 1
  fi
  [ "$status" -eq 0 ] || { echo "$name: the build or its tests failed ($status)"; exit "$status"; }
  echo "$name: all tests passed, no reports"
}

# clang's thread safety analysis of the locks' annotations, on the program's
# code: a build of linecount_core and linecount alone, any finding an error.
echo "== thread safety analysis: build-tsa =="
remove_unless_clang_build build-tsa
cmake -S . -B build-tsa -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
  -DLINECOUNT_WERROR=ON -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror"
cmake --build build-tsa --parallel --target linecount_core linecount
echo "thread safety analysis: no findings"

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
leaks=$(leak_checks_work "$work" $flags)
ASAN_OPTIONS="detect_leaks=$leaks:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
  run_suite "AddressSanitizer and UndefinedBehaviorSanitizer" build-asan "$flags"

# ThreadSanitizer, with setarch -R in front where it needs address
# randomisation off; that setting is inherited by every process the tests
# start, the unprivileged runs included.
runner=$(thread_sanitizer_runner "$work")
# shellcheck disable=SC2086
TSAN_OPTIONS="halt_on_error=1:abort_on_error=0:second_deadlock_stack=1:log_path=$reports/tsan" \
  run_suite ThreadSanitizer build-tsan "-fsanitize=thread -fno-omit-frame-pointer" $runner
