#!/usr/bin/env bash
# CI for the README: takes the commands of every fenced block that follows
# a line `<!-- tested by .ci/readme.sh -->` in README.md and runs them as
# written, in the README's order, on a fresh clone of HEAD: each block in a
# shell of its own that stops at the first failing command, started at the
# top of the clone, with one line on standard input. A command that no
# longer runs as the README shows it fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ensure_build_packages git=git libbenchmark-dev=/usr/include/benchmark/benchmark.h \
  g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix wine=wine \
  g++-aarch64-linux-gnu=aarch64-linux-gnu-g++

marker='<!-- tested by .ci/readme.sh -->'
# The blocks the README marks today; a marker that is lost fails here, and
# one that is added raises it.
expected=6

work=$(mktemp -d)
clone="$work/linecount"
# Wine's prefix is the user's ~/.wine for someone who follows the README;
# here it is a new one of the stage's own.
export WINEPREFIX="$work/wine"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# The commit that is checked out here, whether a branch or a detached HEAD.
git clone --quiet --no-checkout "$PWD" "$clone"
git -C "$clone" -c advice.detachedHead=false checkout --quiet --detach "$(git rev-parse HEAD)"
# The commands must not run a linecount named from outside, and the builds
# take the parallelism that the README gives them, so that their times are
# those a user sees.
unset LINECOUNT_EXE LINECOUNT_RUNNER CMAKE_BUILD_PARALLEL_LEVEL

blocks=()
block=
state=text
while IFS= read -r line || [ -n "$line" ]; do
  case $state in
  text) [ "$line" != "$marker" ] || state=marked ;;
  marked)
    [ "$line" = '```sh' ] ||
      { echo "README.md: '$marker' is followed by '$line', not by a \`\`\`sh block"; exit 1; }
    block=
    state=block
    ;;
  block)
    if [ "$line" = '```' ]; then
      blocks+=("$block")
      state=text
    else
      block+="$line"$'\n'
    fi
    ;;
  esac
done <"$clone/README.md"
[ "$state" = text ] || { echo "README.md ends inside a marked block"; exit 1; }
[ "${#blocks[@]}" -eq "$expected" ] ||
  { echo "README.md marks ${#blocks[@]} blocks of commands, not $expected"; exit 1; }

for k in "${!blocks[@]}"; do
  echo "== README block $((k + 1)) of ${#blocks[@]} =="
  printf '%s' "${blocks[$k]}"
  start=$SECONDS
  status=0
  (cd "$clone" && printf '\n' | bash -e -o pipefail -c "${blocks[$k]}") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "README block $((k + 1)) failed with exit status $status:"
    printf '%s' "${blocks[$k]}"
    exit 1
  fi
  echo "== README block $((k + 1)) ran in $((SECONDS - start)) s =="
done
echo "the README's ${#blocks[@]} blocks of commands run as written"
