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
