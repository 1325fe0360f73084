#!/usr/bin/env bash
# CI: builds the libFuzzer targets of fuzz/ in build-fuzz and runs each, side
# by side, for a bounded time (FUZZ_SECONDS, 60 by default), starting from
# its seeds in fuzz/corpus. A failed check, a crash, a sanitizer report, a
# leak, a hang or running out of memory is a finding: it fails the run, and
# the input is printed so that it can become a regular test.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh

ensure_packages cmake=cmake clang=clang++ make=make \
  "libclang-rt-dev=/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a"

seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

remove_unless_clang_build build-fuzz
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DLINECOUNT_FUZZ=ON -DBUILD_TESTING=OFF \
  -DLINECOUNT_WERROR=ON
# The targets are those CMakeLists.txt lists, each seeded from
# fuzz/corpus/<target without _fuzz>.
mapfile -t targets <build-fuzz/fuzz_targets.txt
cmake --build build-fuzz --parallel --target "${targets[@]}"

leaks=$(leak_checks_work "$work" -fsanitize=address)

pids=()
for target in "${targets[@]}"; do
  # New inputs go to a corpus of the run's own; the seeds stay as they are.
  mkdir -p "$work/$target/corpus" "$work/$target/findings"
  "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -detect_leaks="$leaks" -print_final_stats=1 \
    -artifact_prefix="$work/$target/findings/" \
    "$work/$target/corpus" "fuzz/corpus/${target%_fuzz}" >"$work/$target/log" 2>&1 &
  pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
  target=${targets[$k]}
  status=0
  wait "${pids[$k]}" || status=$?
  echo "== $target (exit status $status) =="
  if [ "$status" -ne 0 ] || compgen -G "$work/$target/findings/*" >/dev/null; then
    failed=1
    grep -v '^#[0-9]' "$work/$target/log" | tail -n 60
    for finding in "$work/$target/findings"/*; do
      [ -e "$finding" ] || continue
      echo "-- finding $(basename "$finding"), as hexadecimal bytes:"
      od -An -tx1 -v "$finding"
    done
    echo "make each finding a regular unit test, then mend the code"
  else
    grep -E '^(Done|stat::)' "$work/$target/log"
  fi
done
exit "$failed"
