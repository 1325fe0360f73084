#!/usr/bin/env bash
# CI for the documents' commands: takes the commands of every fenced block
# that follows a line `<!-- tested by .ci/readme.sh -->` in README.md,
# docs/building.md, docs/design.md and docs/performance.md, and runs them as
# written, in that order, on a fresh clone of HEAD: each block in a shell of
# its own that stops at the first failing command, started at the top of
# the clone, with one line on standard input and a home folder of its own,
# so that nothing lands in the machine's. A block marked `<!-- tested by .ci/readme.sh into
# a DESTDIR -->` installs into the system's folders as written: it runs
# with DESTDIR set to a scratch folder, and must leave the program there
# in usr/local/bin, where an install with no prefix puts it. A command that
# no longer runs as its document shows it fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ensure_build_packages git=git libbenchmark-dev=/usr/include/benchmark/benchmark.h \
  g++-mingw-w64-x86-64-posix=x86_64-w64-mingw32-g++-posix wine=wine \
  g++-aarch64-linux-gnu=aarch64-linux-gnu-g++

marker='<!-- tested by .ci/readme.sh -->'
staged_marker='<!-- tested by .ci/readme.sh into a DESTDIR -->'
# The documents and the blocks each marks today; a marker that is lost
# fails here, and one that is added raises its count.
documents=(README.md docs/building.md docs/design.md docs/performance.md)
declare -A expected=([README.md]=4 [docs/building.md]=4 [docs/design.md]=2
  [docs/performance.md]=2)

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
unset LINECOUNT_EXE LINECOUNT_RUNNER CMAKE_BUILD_PARALLEL_LEVEL DESTDIR

# Reads the marked blocks of DOCUMENT into blocks, their documents into
# sources and whether each installs into a DESTDIR into staged.
blocks=()
sources=()
staged=()
read_blocks() {
  local document=$1 line block= state=text into=0 count=0
  while IFS= read -r line || [ -n "$line" ]; do
    case $state in
    text)
      if [ "$line" = "$marker" ]; then
        state=marked into=0
      elif [ "$line" = "$staged_marker" ]; then
        state=marked into=1
      fi
      ;;
    marked)
      [ "$line" = '```sh' ] ||
        { echo "$document: a marker is followed by '$line', not by a \`\`\`sh block"; return 1; }
      block=
      state=block
      ;;
    block)
      if [ "$line" = '```' ]; then
        blocks+=("$block")
        sources+=("$document")
        staged+=("$into")
        count=$((count + 1))
        state=text
      else
        block+="$line"$'\n'
      fi
      ;;
    esac
  done <"$clone/$document"
  [ "$state" = text ] || { echo "$document ends inside a marked block"; return 1; }
  [ "$count" -eq "${expected[$document]}" ] ||
    { echo "$document marks $count blocks of commands, not ${expected[$document]}"; return 1; }
}
for document in "${documents[@]}"; do read_blocks "$document"; done

# The home folder of the commands (an install with --prefix ~/.local lands
# in it) and the DESTDIR of those that install into the system's folders.
export HOME="$work/home"
mkdir "$HOME"
destdir="$work/destdir"

for k in "${!blocks[@]}"; do
  what="block $((k + 1)) of ${#blocks[@]} (${sources[$k]})"
  echo "== $what =="
  printf '%s' "${blocks[$k]}"
  start=$SECONDS
  status=0
  if [ "${staged[$k]}" = 1 ]; then
    (cd "$clone" && printf '\n' | DESTDIR="$destdir" bash -e -o pipefail -c "${blocks[$k]}") || status=$?
    if [ "$status" -eq 0 ] && [ ! -x "$destdir/usr/local/bin/linecount" ]; then
      echo "$what put no usr/local/bin/linecount into its DESTDIR:"
      (cd "$destdir" && find . -type f)
      status=1
    fi
  else
    (cd "$clone" && printf '\n' | bash -e -o pipefail -c "${blocks[$k]}") || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "$what failed with exit status $status:"
    printf '%s' "${blocks[$k]}"
    exit 1
  fi
  echo "== $what ran in $((SECONDS - start)) s =="
done
echo "the documents' ${#blocks[@]} blocks of commands run as written"
