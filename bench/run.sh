#!/bin/sh
# Builds linecount in Release, builds the benchmark corpora, and times
# linecount with hyperfine, every command of a table run once per round and
# the rounds alternating their order, against:
#   floor        linecount_floor: the program's own report, walk and reads
#                on the same workers, with counting switched off; under
#                taskset -c 0, the one-thread floor;
#   pool floor   linecount_parallel_floor: the best plain pool of threads,
#                the walk's listing rules and the program's reads on every
#                processor, in no order, nothing printed;
#   uring floor  linecount_uring_floor: that pool reading through a ring of
#                each thread's own (only where liburing was found);
#   rg           ripgrep counting the lines of the same files;
#   wc -l        find with the same selection, piped to xargs wc -l;
#   split read   linecount_split_read: one big file read in 1 MiB pieces
#                over every processor; read: dd reading it on one thread;
#   baseline     with BASELINE=DIR, DIR's linecount: another build's, in
#                the same rounds as this one's, each way this one is run.
# linecount's report and rg's output go to /dev/null, to a file and to a
# pipe (| cat > /dev/null). The tables: warm page cache on the trees; the
# headers tree with a cold page cache (only with COLD=1, as root); one
# processor (taskset -c 0);
# one 1 GiB file; then peak memory on all processors and on one (also of
# the baseline), and the counter benchmark. bench/tables.py prints the tables; docs/performance.md
# gives the figures of a full run, the method and where the time goes.
#
# Needs cmake, a C++ compiler, python3, hyperfine, ripgrep, taskset and GNU
# time; Google Benchmark for the counter benchmark, liburing for the uring
# floor (Debian: hyperfine ripgrep libbenchmark-dev liburing-dev).
#   ROUNDS       rounds of each table (default 11; 3 with QUICK=1)
#   COLD=1       the cold table as well: the page cache of the whole
#                machine is dropped before each of its runs, which slows
#                everything else the machine runs; needs root
#   COLD_ROUNDS  rounds of the cold table (default ROUNDS)
#   QUICK=1      3 rounds, no wc -l, no million-file tree, one run for each
#                peak, no counter benchmark
#   MILLION=0    no tree of a million empty files (half a minute to make)
#   HUGE=0       no huge folders: one of 1,000,000 empty files and three of
#                150,000, measured for peak memory only (default MILLION)
#   BASELINE=DIR a build folder (cmake's, or any folder) holding another
#                build's linecount executable, say one made before a change:
#                it runs beside this build's in every round of the tables of
#                headers and many (warm, cold, on one processor) and big,
#                and in the peaks; tables.py gives the median and quartiles
#                of the per-round ratios of this build to it
#   CORPORA=DIR  keep the corpora in DIR and use them again on later runs
#                (made again when bench/make_corpus.py changes)
# About 3 GB of disk and 2.8 million inodes in the temporary folder (TMPDIR)
# or CORPORA (1.3 million with HUGE=0).
set -eu

for tool in cmake python3 hyperfine rg taskset dd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh needs $tool" >&2; exit 1; }
done

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
quick=${QUICK:-0}
if [ "$quick" = 1 ]; then
  rounds=${ROUNDS:-3} million=${MILLION:-0} peak_runs=1
else
  rounds=${ROUNDS:-11} million=${MILLION:-1} peak_runs=3
fi
huge=${HUGE:-$million}
baseline=
if [ -n "${BASELINE:-}" ]; then
  baseline=$(cd "$BASELINE" && pwd)/linecount
  [ -x "$baseline" ] || {
    echo "BASELINE=$BASELINE holds no linecount executable" >&2
    exit 1
  }
fi
cold_rounds=${COLD_ROUNDS:-$rounds}
cold=${COLD:-0}
if [ "$cold" = 1 ] && ! { [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; }; then
  echo "COLD=1 needs root and a writable /proc/sys/vm/drop_caches" >&2
  exit 1
fi
work=$(mktemp -d -t linecount-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
corpora=${CORPORA:-$work/corpora}
mkdir -p "$corpora"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DLINECOUNT_FLOOR=ON >/dev/null
cmake --build "$build" --target linecount linecount_floor \
  linecount_parallel_floor linecount_split_read >/dev/null
have() { cmake --build "$build" --target "$1" >/dev/null 2>&1; }
have_uring=0 have_bench=0
if have linecount_uring_floor; then have_uring=1; fi
if [ "$quick" != 1 ] && have linecount_bench; then have_bench=1; fi

# The selection as the program makes it: the counted extensions, the one
# name never counted and the folders never entered besides those whose name
# begins with a dot. The tests hold these lists to the program's tables.
# list extensions
extensions="cs vurn s asm c cpp h bmx"
# end list
# list never counted
never_counted="Quorvane.bmx"
# end list
# list folders
skipped_folders="Txt Libraries Samples bin obj Test"
# end list

# The files linecount counts, by the same rules: directories whose name
# begins with a dot or is one of the skipped names are not entered; files
# with a counted extension are, except the name never counted and names
# holding < or >.
pruned="-name '.*'"
for name in $skipped_folders; do pruned="$pruned -o -name $name"; done
counted=
for extension in $extensions; do
  counted="${counted:+$counted -o }-name '*.$extension'"
done
find_selected="find Source \\( -type d \\( $pruned \\) -prune \\) -o \\( -type f \\( \
$counted \\) ! -name $never_counted ! -name '*[<>]*' -print0 \\)"
selected() { eval "$find_selected"; }

out="$work/out"  # where the reports sent to a file go
lc='./linecount <enter'
base='./linecount_baseline <enter'
rg_run="rg -c -uuu -L -g '*.{$(echo $extensions | tr ' ' ,)}' \
-g '!$never_counted' '' Source Libraries Samples"
# rg exits 1 when no line matched, as on a tree of empty files.
rg_null="$rg_run >/dev/null; [ \$? -le 1 ]"
rg_file="$rg_run >$out; [ \$? -le 1 ]"
rg_pipe="$rg_run | cat >/dev/null"
wc="$find_selected | xargs -0 wc -l >/dev/null"
drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'

prepare() {  # corpus folder: executables beside the tree, a line for Enter
  mkdir -p "$1/Libraries" "$1/Samples"
  for program in linecount linecount_floor linecount_parallel_floor \
    linecount_split_read linecount_uring_floor; do
    if [ -f "$build/$program" ]; then cp "$build/$program" "$1/"; fi
  done
  rm -f "$1/linecount_baseline"
  if [ -n "$baseline" ]; then cp "$baseline" "$1/linecount_baseline"; fi
  printf '\n' >"$1/enter"
}

# make_corpus CORPUS: makes it in $corpora unless it is there from a run with the
# same make_corpus.py.
stamp=$(cksum <"$repo/bench/make_corpus.py" | cut -d' ' -f1)
make_corpus() {
  dir="$corpora/$1"
  if [ "$(cat "$dir/.made" 2>/dev/null)" = "$stamp" ]; then return; fi
  rm -rf "$dir"
  case $1 in
  headers)
    mkdir -p "$dir/Source"
    for tree in /usr/include /usr/local/include; do
      [ -d "$tree" ] || continue
      # Links are copied as what they lead to: find does not follow them.
      cp -RL "$tree" "$dir/Source/$(echo "$tree" | tr / _)" 2>/dev/null || true
    done
    ;;
  sparse)
    mkdir -p "$dir/Source"
    truncate -s 3G "$dir/Source/sparse.c"
    ;;
  *) python3 "$repo/bench/make_corpus.py" "$1" "$dir" ;;
  esac
  echo "$stamp" >"$dir/.made"
}

# time_table TABLE CORPUS ROUNDS PREPARE NAME=COMMAND...: ROUNDS hyperfine
# runs in CORPUS, each running every command once, the first command of
# round r being command r (cyclically), PREPARE (if not empty) before each.
time_table() {
  table=$1 folder=$2 table_rounds=$3 before=$4
  shift 4
  count=0
  for spec in "$@"; do
    count=$((count + 1))
    eval "spec_$count=\$spec"
  done
  round=1
  while [ "$round" -le "$table_rounds" ]; do
    set --
    k=0
    while [ "$k" -lt "$count" ]; do
      eval "spec=\$spec_$(((round - 1 + k) % count + 1))"
      set -- "$@" -n "${spec%%=*}" "${spec#*=}"
      k=$((k + 1))
    done
    if [ -n "$before" ]; then set -- --prepare "$before" "$@"; fi
    (cd "$corpora/$folder" && hyperfine --style none --runs 1 \
      --export-json "$work/$table.$round.json" "$@" >/dev/null)
    round=$((round + 1))
  done
}

# tree_table TABLE CORPUS ROUNDS PREPARE: the commands of the trees.
tree_table() {
  t_table=$1 t_corpus=$2 t_rounds=$3 t_before=$4
  set -- "linecount=$lc >/dev/null" "linecount > file=$lc >$out" \
    "linecount | cat=$lc | cat >/dev/null" "floor=./linecount_floor >/dev/null" \
    "pool floor=./linecount_parallel_floor"
  if [ "$have_uring" = 1 ]; then
    set -- "$@" "uring floor=./linecount_uring_floor"
  fi
  if [ -n "$baseline" ]; then
    set -- "$@" "baseline=$base >/dev/null" "baseline > file=$base >$out" \
      "baseline | cat=$base | cat >/dev/null"
  fi
  set -- "$@" "rg=$rg_null" "rg > file=$rg_file" "rg | cat=$rg_pipe"
  if [ "$quick" != 1 ] && [ -z "$t_before" ]; then set -- "$@" "wc -l=$wc"; fi
  time_table "$t_table" "$t_corpus" "$t_rounds" "$t_before" "$@"
}

started=$(date +%s)
echo "Corpora in $corpora"
corpus_list="headers many big big-lf wide deep sparse"
if [ "$million" != 0 ]; then corpus_list="$corpus_list million"; fi
if [ "$huge" != 0 ]; then corpus_list="$corpus_list huge huge3"; fi
for corpus in $corpus_list; do
  make_corpus "$corpus"
  prepare "$corpora/$corpus"
done
for corpus in headers many big big-lf; do
  (cd "$corpora/$corpus" && selected | xargs -0 cat >/dev/null)
  files=$(cd "$corpora/$corpus" && selected | tr -cd '\0' | wc -c)
  bytes=$(cd "$corpora/$corpus" && selected | xargs -0 cat | wc -c)
  echo "$corpus: $files files, $((bytes / 1048576)) MiB"
done

echo "Timing ($rounds rounds)"
for corpus in headers many; do
  tree_table "$corpus" "$corpus" "$rounds" ""
  set -- "linecount=taskset -c 0 $lc >/dev/null" \
    "linecount > file=taskset -c 0 $lc >$out" \
    "floor > file=taskset -c 0 ./linecount_floor >$out" \
    "pool floor=taskset -c 0 ./linecount_parallel_floor"
  if [ -n "$baseline" ]; then
    set -- "$@" "baseline=taskset -c 0 $base >/dev/null" \
      "baseline > file=taskset -c 0 $base >$out"
  fi
  time_table "$corpus-one" "$corpus" "$rounds" "" "$@"
done
for corpus in big big-lf; do
  set -- "linecount=$lc >/dev/null" "floor=./linecount_floor >/dev/null" \
    "split read=./linecount_split_read Source/big.c" \
    "read=dd if=Source/big.c of=/dev/null bs=256K status=none"
  if [ "$quick" != 1 ]; then set -- "$@" "wc -l=$wc"; fi
  if [ -n "$baseline" ]; then set -- "$@" "baseline=$base >/dev/null"; fi
  time_table "$corpus" "$corpus" "$rounds" "" "$@"
done
# Last, since it leaves the page cache cold.
if [ "$cold" = 1 ]; then
  echo "Cold page cache: dropping the whole machine's page cache before each run"
  tree_table headers-cold headers "$cold_rounds" "$drop_caches"
else
  echo "Cold page cache left out: COLD=1 (as root) drops the whole" \
    "machine's page cache before each of its runs"
fi

# Peak resident set of linecount (and of the baseline), in KiB, on all
# processors and on one; the two builds take turns at going first.
echo "Peak memory"
programs=linecount
if [ -n "$baseline" ]; then programs="linecount linecount_baseline"; fi
turned=linecount
if [ -n "$baseline" ]; then turned="linecount_baseline linecount"; fi
: >"$work/peaks"
for corpus in many wide deep sparse million huge huge3; do
  [ -d "$corpora/$corpus" ] || continue
  case " $corpus_list " in *" $corpus "*) ;; *) continue ;; esac
  run=1
  while [ "$run" -le "$peak_runs" ]; do
    for where in all one; do
      pin=
      if [ "$where" = one ]; then pin='taskset -c 0'; fi
      for program in $programs; do
        kib=$(cd "$corpora/$corpus" &&
          /usr/bin/time -v $pin "./$program" <enter 2>&1 >/dev/null |
          sed -n 's/.*Maximum resident set size (kbytes): //p')
        echo "$program $corpus $where $kib" >>"$work/peaks"
      done
      swap=$programs programs=$turned turned=$swap
    done
    # Once more, so that each kind of run begins with each build in turn.
    swap=$programs programs=$turned turned=$swap
    run=$((run + 1))
  done
done

echo
python3 "$repo/bench/tables.py" times "$work"
if [ "$have_bench" = 1 ]; then
  echo
  "$build/linecount_bench" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    >"$work/bench.json" 2>/dev/null
  python3 "$repo/bench/tables.py" counter "$work/bench.json"
fi
echo
echo "run.sh took $(($(date +%s) - started)) s after the build"
