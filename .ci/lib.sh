# Shared by the CI scripts: sourced, never run.

# Installs the Debian packages that are missing, with one apt-get update
# before the first install. Each argument is PACKAGE=PROBE: the package is
# missing when PROBE, a program name, is not on the PATH, or, when PROBE
# holds a slash, when no file matches it (a glob is allowed).
ensure_packages() {
  local item package probe missing=()
  for item in "$@"; do
    package=${item%%=*}
    probe=${item#*=}
    if [[ $probe == */* ]]; then
      compgen -G "$probe" >/dev/null || missing+=("$package")
    else
      command -v "$probe" >/dev/null || missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# What every build with the tests needs.
ensure_build_packages() {
  ensure_packages cmake=cmake g++=g++ make=make \
    libgtest-dev=/usr/include/gtest/gtest.h "$@"
}

# Checks that every C++ file git tracks is formatted as .clang-format
# says, and names those that are not. The example project is left out: it
# is the program's sample input, and the README shows its report, bytes
# and lines as they are.
check_format() {
  local files
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':(exclude)examples/')
  [ ${#files[@]} -gt 0 ] || { echo "git lists no C++ files here"; return 1; }
  echo "$(clang-format --version): ${#files[@]} files"
  clang-format --dry-run -Werror "${files[@]}" ||
    { echo "clang-format would change the files above: run clang-format -i on them"; return 1; }
}

# Removes the build folder FOLDER when its cache names a compiler other
# than clang++, so that the clang build that follows starts from a clean
# cache instead of failing on the compiler's change.
#   remove_unless_clang_build FOLDER
remove_unless_clang_build() {
  local folder=$1
  if [ -f "$folder/CMakeCache.txt" ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$folder/CMakeCache.txt"; then
    rm -rf "$folder"
  fi
}

# Whether LeakSanitizer works here: it stops the process's threads with
# ptrace, which some sandboxes forbid. Prints 1 or 0 (with a note), for
# detect_leaks. The arguments are clang's sanitizer flags; DIR is a
# scratch folder.
#   leaks=$(leak_checks_work DIR -fsanitize=address)
leak_checks_work() {
  local dir=$1
  shift
  printf '#include <cstdlib>\nint main() { return std::malloc(7) == nullptr; }\n' \
    >"$dir/leak.cpp"
  clang++ "$@" "$dir/leak.cpp" -o "$dir/leak"
  local report
  report=$(ASAN_OPTIONS=detect_leaks=1 "$dir/leak" 2>&1 || true)
  if grep -q 'detected memory leaks' <<<"$report"; then
    echo 1
  else
    echo "note: LeakSanitizer does not work here; leak checks are off" >&2
    echo 0
  fi
}

# The command that runs ThreadSanitizer programs here, printed as words to
# put before them: nothing, or setarch -R where the kernel places memory
# where this ThreadSanitizer cannot work with address randomisation on.
# Fails when a known race goes unreported either way. DIR is a scratch
# folder.
#   runner=$(thread_sanitizer_runner DIR)
thread_sanitizer_runner() {
  local dir=$1 runner report
  cat >"$dir/race.cpp" <<'CPP'
#include <thread>
int shared;
int main() {
  std::thread other([] { shared = 1; });
  shared = 2;
  other.join();
}
CPP
  clang++ -fsanitize=thread -g "$dir/race.cpp" -o "$dir/race"
  for runner in "" "setarch $(uname -m) -R"; do
    report=$($runner "$dir/race" 2>&1 || true)
    if grep -q 'WARNING: ThreadSanitizer: data race' <<<"$report"; then
      echo "$runner"
      return 0
    fi
  done
  echo "ThreadSanitizer does not report a known race here:" >&2
  head -n 5 <<<"$report" >&2
  return 1
}

# Runs this machine's build/linecount and EXE, another build of it that
# the words of RUNNER start, each beside a copy of the example project of
# its own, and fails when their reports differ. The reports are compared
# sorted: each build lists the folders in the order its system gives. NAME
# names the other build in the messages; DIR is a scratch folder.
#   compare_example_reports DIR NAME EXE [RUNNER...]
compare_example_reports() {
  local dir=$1 name=$2 exe=$3 side
  shift 3
  for side in here other; do
    mkdir "$dir/$side"
    cp -R examples/. "$dir/$side/"
  done
  # This machine's build is the one of the test command, made here when a
  # stage runs by itself.
  [ -x build/linecount ] || { cmake -S . -B build -DBUILD_TESTING=OFF &&
    cmake --build build --parallel --target linecount; }
  cp build/linecount "$dir/here/"
  cp "$exe" "$dir/other/"
  (cd / && printf '\n' | "$dir/here/linecount") | sort >"$dir/here.txt"
  (cd / && printf '\n' | "$@" "$dir/other/$(basename "$exe")") | sort >"$dir/other.txt"
  if ! cmp -s "$dir/here.txt" "$dir/other.txt"; then
    echo "the example project's reports differ between this machine's build and the $name one:"
    diff "$dir/here.txt" "$dir/other.txt" || true
    return 1
  fi
  echo "example project: this machine's build and the $name one report the same $(wc -l <"$dir/here.txt") lines"
}

# Checks that the .deb at PATH is for ARCH, holds the program, its manual
# page, its changelog and its copyright file, and passes lint_deb.
#   check_deb PATH ARCH
check_deb() {
  local deb=$1 arch=$2 contents
  [ -f "$deb" ] || { echo "no package $deb"; return 1; }
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
    { echo "$deb is for $(dpkg-deb -f "$deb" Architecture), not $arch"; return 1; }
  contents=$(dpkg -c "$deb")
  for file in ./usr/bin/linecount ./usr/share/man/man1/linecount.1.gz \
    ./usr/share/doc/linecount/changelog.gz ./usr/share/doc/linecount/copyright; do
    grep -q " $file\$" <<<"$contents" || { echo "$deb lacks $file"; return 1; }
  done
  lint_deb "$deb" || return 1
  echo "$deb: $arch, with the program, its manual page, changelog and copyright"
}

# Runs lintian on the .deb at PATH and fails on any error or warning it
# reports; its informational tags are shown and allowed.
#   lint_deb PATH
lint_deb() {
  local deb=$1 report
  ensure_packages lintian=lintian
  # Lintian's own exit status says only that it found tags; the tags decide.
  report=$(lintian --display-info "$deb" 2>&1 || true)
  [ -z "$report" ] || printf '%s\n' "$report"
  if grep -qE '^[EW]: ' <<<"$report"; then
    echo "lintian reports errors or warnings on $deb"
    return 1
  fi
}

# The summary of a CI run: a line for each stage with its time, and under
# it a line for each run of tests with its counts, printed together at the
# end of .ci/run. Lines go to the file that CI_SUMMARY names (.ci/run makes
# it, and the stage scripts it starts inherit it); with none, as when a
# stage script runs by itself, each is printed as it comes. Inside a stage,
# CI_STAGE_NOTES collects the lines of its tests until the stage's own line
# is written.
ci_note() {
  local file=${CI_STAGE_NOTES:-${CI_SUMMARY:-}}
  if [ -n "$file" ]; then printf '%s\n' "$1" >>"$file"; else echo "summary: $1"; fi
}

# Runs COMMAND as the stage NAME, between a heading and a line with its
# time, and notes its time and outcome with its tests under it. Returns the
# command's exit status.
#   ci_stage NAME COMMAND...
ci_stage() {
  local name=$1 start=$SECONDS status=0 notes
  shift
  echo "== $name =="
  notes=$(mktemp)
  CI_STAGE_NOTES=$notes "$@" || status=$?
  local took=$((SECONDS - start)) outcome=passed
  [ "$status" -eq 0 ] || outcome="failed (exit status $status)"
  echo "== $name $outcome in $took s =="
  ci_note "$(printf '%-26s %s in %d s' "$name" "$outcome" "$took")"
  while IFS= read -r line; do ci_note "$line"; done <"$notes"
  rm -f "$notes"
  return "$status"
}

# Runs COMMAND, a ctest run or a GoogleTest program, with its output shown
# as it comes, and notes its tests passed, failed and skipped, naming the
# failed ones, and, for each reason that a skipped test gave, a line with
# the reason, how many gave it and their names. Returns the command's exit
# status.
#   ci_tests NAME COMMAND...
ci_tests() {
  local name=$1 log status=0 total failed passed skipped_names failed_names
  local output arg previous=
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || status=$?
  # What the tests printed: a GoogleTest program's own output, or for ctest
  # the log in which it keeps every test's output (`--test-dir FOLDER`).
  output=$log
  for arg in "$@"; do
    [ "$previous" != --test-dir ] || output="$arg/Testing/Temporary/LastTest.log"
    previous=$arg
  done
  if grep -qE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log"; then
    total=$(grep -E '% tests passed, ' "$log" | tail -n 1 | sed -E 's/.* out of ([0-9]+)$/\1/')
    failed=$(grep -E '% tests passed, ' "$log" | tail -n 1 | sed -E 's/.*, ([0-9]+) tests? failed.*/\1/')
    # ctest lists them as "<tab> 17 - Name (Skipped)" and "... (Failed)".
    skipped_names=$(sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \((Skipped|Disabled)\)$/\1/p' "$log")
    failed_names=$(sed -nE '/^The following tests FAILED:/,/^$/s/^[[:space:]]+[0-9]+ - (.*) \([^)]*\)$/\1/p' "$log")
  else
    # GoogleTest closes with "[  PASSED  ] N tests." and, for those skipped
    # and failed, "[  SKIPPED ] Name" and "[  FAILED  ] Name" lines with no
    # time after the name.
    skipped_names=$(sed -nE '/ listed below:$/d; /\([0-9]+ ms\)$/d; s/^\[  SKIPPED \] ([^ ,]+).*/\1/p' "$log")
    failed_names=$(sed -nE '/ listed below:$/d; /\([0-9]+ ms\)$/d; s/^\[  FAILED  \] ([^ ,]+).*/\1/p' "$log")
    passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' "$log" | tail -n 1)
    failed=$(grep -c . <<<"$failed_names" || true)
    total=$((${passed:-0} + failed + $(grep -c . <<<"$skipped_names" || true)))
  fi
  local skipped
  skipped=$(grep -c . <<<"$skipped_names" || true)
  passed=$((total - failed - skipped))
  local line
  line=$(printf '  %-24s %d passed, %d failed, %d skipped' "$name" "$passed" "$failed" "$skipped")
  [ -z "$failed_names" ] || line+="; failed: $(ci_names "$failed_names")"
  ci_note "$line"
  if [ -n "$skipped_names" ]; then
    ci_skip_reasons "$output" "$skipped_names" | while IFS= read -r line; do ci_note "$line"; done
  fi
  rm -f "$log"
  [ "$total" -gt 0 ] || [ "$status" -ne 0 ] || { echo "$name: no test ran"; status=1; }
  return "$status"
}

# The skipped tests of NAMES, one a line, grouped by the reason each gave
# in OUTPUT, GoogleTest's output of them: a line for each reason, with how
# many gave it and their names. GoogleTest prints a skip's message between
# the line "FILE:LINE: Skipped" and the test's "[  SKIPPED ] Name (N ms)".
#   ci_skip_reasons OUTPUT NAMES
ci_skip_reasons() {
  local output=$1 names=$2
  [ -f "$output" ] || output=/dev/null
  CI_SKIPPED_NAMES=$names awk '
    BEGIN {
      count = split(ENVIRON["CI_SKIPPED_NAMES"], list, "\n")
      for (k = 1; k <= count; k++) {
        sub(/  # GetParam\(\) = .*/, "", list[k])
        wanted[list[k]] = 1
      }
    }
    /: Skipped$/ { reading = 1; reason = ""; next }
    reading && /^\[  SKIPPED \] / {
      reading = 0
      name = $4
      if (!(name in wanted) || (name in why)) next
      why[name] = reason == "" ? "no reason given" : reason
      next
    }
    reading { reason = reason == "" ? $0 : reason " " $0 }
    END {
      for (k = 1; k <= count; k++) {
        name = list[k]
        reason = name in why ? why[name] : "no reason found in the output"
        sub(/\.$/, "", reason)
        if (!(reason in tally)) order[++reasons] = reason
        tally[reason]++
        named[reason] = named[reason] == "" ? name : named[reason] ", " name
      }
      for (r = 1; r <= reasons; r++) {
        reason = order[r]
        printf "    %d skipped: %s: %s\n", tally[reason], reason, named[reason]
      }
    }' "$output"
}

# Fails unless the tests that ctest lists in the build folder FOLDER are
# those the test program lists, under the same names, and every
# parameterised test is named by its parameters, not by an index.
#   check_test_names FOLDER [RUNNER...]
check_test_names() {
  local folder=$1 listed discovered
  shift
  # The program prints each suite, then its tests indented, each
  # parameterised one with a comment of its parameter.
  listed=$("$@" "$folder/linecount_tests" --gtest_list_tests |
    awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }' | sort)
  discovered=$(ctest --test-dir "$folder" -N | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p' |
    grep -v '^FuzzReplay\.' | sort)
  if [ "$listed" != "$discovered" ]; then
    echo "ctest's names differ from those linecount_tests lists:"
    diff <(printf '%s\n' "$listed") <(printf '%s\n' "$discovered") || true
    return 1
  fi
  if grep -E '/[0-9]+$' <<<"$listed"; then
    echo "the parameterised tests above are named by an index: give their suite a name generator"
    return 1
  fi
  echo "$(grep -c . <<<"$listed") tests, named alike by ctest and linecount_tests"
}

# The test names of NAMES, one a line, on one line, without the parameter
# values that ctest shows after a parameterised test's name.
ci_names() {
  sed -E 's/  # GetParam\(\) = .*//' <<<"$1" | paste -sd ',' | sed 's/,/, /g'
}

# Prints the notes of the run, when it has any, under a heading.
ci_summary() {
  [ -s "${CI_SUMMARY:-}" ] || return 0
  echo
  echo "== summary =="
  cat "$CI_SUMMARY"
}

# After a failed run's summary: the stages of NAMES, all those the run
# meant to run in order, that have no line in it, since the run ended
# before them.
#   ci_not_run NAME...
ci_not_run() {
  local stage missing=()
  for stage in "$@"; do
    awk -v line="$(printf '%-26s ' "$stage")" \
      'substr($0, 1, length(line)) == line { found = 1 } END { exit !found }' \
      "${CI_SUMMARY:-/dev/null}" || missing+=("$stage")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local joined
  joined=$(printf '%s, ' "${missing[@]}")
  echo "did not run, since a stage before them failed: ${joined%, }"
}
