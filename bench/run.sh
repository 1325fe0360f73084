#!/bin/sh
# Builds linecount in Release, builds the benchmark corpora in a temporary
# folder, and times linecount with hyperfine, every command of a table run
# once per round and the rounds alternating their order, against:
#   floor           linecount_floor: the program's own report, walk and
#                   reads on the same workers, with counting switched off;
#   parallel floor  linecount_parallel_floor: the same selection and reads
#                   on every processor, in no order, nothing printed;
#   rg              ripgrep counting the lines of the same files;
#   wc -l           find with the same selection, piped to xargs wc -l;
#   read            dd reading the one big file in 256 KiB reads.
# The tables: warm page cache on the trees; the headers tree with a cold
# page cache (only as root, where /proc/sys/vm/drop_caches can be written);
# one processor (taskset -c 0, where linecount starts no worker threads);
# one 1 GiB file; processor times; peak memory on the 100,000-file tree, on
# a 3 GiB sparse file and on a tree of a million empty files. Then the
# counter benchmark.
#
# Needs cmake, a C++ compiler, python3, hyperfine, ripgrep, taskset and
# GNU time; Google Benchmark for the counter benchmark. ROUNDS (default 11)
# sets the number of rounds of each table, COLD_ROUNDS (default ROUNDS)
# those of the cold one; MILLION=0 skips the million-file tree (about half
# a minute to make and as long to remove). About 4 GB of disk in the
# temporary folder (TMPDIR) and six minutes.
set -eu

for tool in cmake python3 hyperfine rg taskset dd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh needs $tool" >&2; exit 1; }
done

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
rounds=${ROUNDS:-11}
cold_rounds=${COLD_ROUNDS:-$rounds}
work=$(mktemp -d -t linecount-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLINECOUNT_FLOOR=ON \
  >/dev/null
cmake --build "$build" --target linecount linecount_floor \
  linecount_parallel_floor >/dev/null
if cmake --build "$build" --target linecount_bench >/dev/null 2>&1; then
  have_bench=1
else
  have_bench=0
fi

# The files linecount counts, by the same rules: directories whose name
# begins with a dot or is one of the skipped names are not entered; files
# with a counted extension are, except Quorvane.bmx and names holding < or >.
find_selected="find Source \\( -type d \\( -name '.*' -o -name Txt \\
  -o -name Libraries -o -name Samples -o -name bin -o -name obj \\
  -o -name Test \\) -prune \\) -o \\( -type f \\( -name '*.cs' \\
  -o -name '*.vurn' -o -name '*.s' -o -name '*.asm' -o -name '*.c' \\
  -o -name '*.cpp' -o -name '*.h' -o -name '*.bmx' \\) ! -name Quorvane.bmx \\
  ! -name '*[<>]*' -print0 \\)"
selected() { eval "$find_selected"; }

linecount='./linecount <enter >/dev/null'
floor='./linecount_floor >/dev/null'
parallel_floor='./linecount_parallel_floor'
# rg exits 1 when no line matched, as on a tree of empty files.
rg="rg -c -uuu -L -g '*.{cs,vurn,s,asm,c,cpp,h,bmx}' -g '!Quorvane.bmx' '' \
Source Libraries Samples >/dev/null; [ \$? -le 1 ]"
wc="$find_selected | xargs -0 wc -l >/dev/null"
drop_caches='sync; echo 3 > /proc/sys/vm/drop_caches'

prepare() {  # corpus folder: executables beside the tree, a line for Enter
  mkdir -p "$1/Libraries" "$1/Samples"
  cp "$build/linecount" "$build/linecount_floor" \
    "$build/linecount_parallel_floor" "$1/"
  printf '\n' >"$1/enter"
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
    (cd "$work/$folder" && hyperfine --style none --runs 1 \
      --export-json "$work/$table.$round.json" "$@" >/dev/null)
    round=$((round + 1))
  done
}

echo "Building corpora in $work"
mkdir "$work/headers" "$work/headers/Source"
for tree in /usr/include /usr/local/include; do
  [ -d "$tree" ] || continue
  dest="$work/headers/Source/$(echo "$tree" | tr / _)"
  # Links are copied as what they lead to: find does not follow them.
  cp -RL "$tree" "$dest" 2>/dev/null || true
done
python3 "$repo/bench/make_corpus.py" many "$work/many"
python3 "$repo/bench/make_corpus.py" big "$work/big"
python3 "$repo/bench/make_corpus.py" big-lf "$work/big-lf"
for corpus in headers many big big-lf; do prepare "$work/$corpus"; done

# Every file read once, so that each timing starts from a warm page cache.
for corpus in headers many big big-lf; do
  (cd "$work/$corpus" && selected | xargs -0 cat >/dev/null)
done
for corpus in headers many big big-lf; do
  files=$(cd "$work/$corpus" && selected | tr -cd '\0' | wc -c)
  bytes=$(cd "$work/$corpus" && selected | xargs -0 cat | wc -c)
  echo "$files $bytes" >"$work/$corpus.size"
done

echo "Timing"
for corpus in headers many; do
  time_table "$corpus" "$corpus" "$rounds" "" "linecount=$linecount" \
    "floor=$floor" "parallel floor=$parallel_floor" "rg=$rg" "wc -l=$wc"
  time_table "$corpus-one" "$corpus" "$rounds" "" \
    "linecount=taskset -c 0 $linecount" "floor=taskset -c 0 $floor"
done
for corpus in big big-lf; do
  time_table "$corpus" "$corpus" "$rounds" "" "linecount=$linecount" \
    "floor=$floor" "read=dd if=Source/big.c of=/dev/null bs=256K status=none" \
    "wc -l=$wc"
done
# Last, since it leaves the page cache cold.
if [ "$(id -u)" = 0 ] && (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  time_table headers-cold headers "$cold_rounds" "$drop_caches" \
    "linecount=$linecount" "floor=$floor" \
    "parallel floor=$parallel_floor" "rg=$rg"
else
  echo "Cold page cache skipped: needs root and a writable" \
    "/proc/sys/vm/drop_caches"
fi

# Peak memory of linecount, in KiB.
peak() {
  (cd "$1" && /usr/bin/time -v ./linecount <enter 2>&1 >/dev/null) |
    sed -n 's/.*Maximum resident set size (kbytes): //p'
}
echo "many $(peak "$work/many")" >"$work/peaks"
rm -rf "$work/headers" "$work/many" "$work/big" "$work/big-lf"
mkdir -p "$work/sparse/Source"
truncate -s 3G "$work/sparse/Source/sparse.c"
prepare "$work/sparse"
echo "sparse $(peak "$work/sparse")" >>"$work/peaks"
if [ "${MILLION:-1}" != 0 ]; then
  python3 "$repo/bench/make_corpus.py" million "$work/million"
  prepare "$work/million"
  echo "million $(peak "$work/million")" >>"$work/peaks"
fi

python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
work = sys.argv[1]
wall, user, system = {}, {}, {}
for path in glob.glob(f"{work}/*.json"):
    table = os.path.basename(path).rsplit(".", 2)[0]
    for result in json.load(open(path))["results"]:
        key = table, result["command"]
        wall.setdefault(key, []).extend(result["times"])
        user.setdefault(key, []).append(result["user"])
        system.setdefault(key, []).append(result["system"])
med = {key: statistics.median(values) for key, values in wall.items()}

def ms(table, name):
    return f"{med[table, name] * 1e3:.1f} ms"

def ratio(table, a, b):
    return f"{med[table, a] / med[table, b]:.2f}"

def size(corpus):
    files, size = open(f"{work}/{corpus}.size").read().split()
    return f"{files} | {int(size) / 2**20:.0f}"

def head(*cells):
    print("| " + " | ".join(cells) + " |")
    print("|---|" + "---:|" * (len(cells) - 1))

print()
print("Warm page cache:")
print()
head("corpus", "files", "MiB", "linecount", "floor", "parallel floor", "rg",
     "wc -l", "linecount / parallel floor", "linecount / rg",
     "linecount / floor", "linecount / wc -l")
for t in ("headers", "many"):
    names = ("linecount", "floor", "parallel floor", "rg", "wc -l")
    print(f"| {t} | {size(t)} | " + " | ".join(ms(t, n) for n in names) +
          " | " + " | ".join(ratio(t, "linecount", n) for n in
                             ("parallel floor", "rg", "floor", "wc -l")) + " |")
if ("headers-cold", "linecount") in med:
    t = "headers-cold"
    print()
    print("Cold page cache, dropped before every run:")
    print()
    head("corpus", "linecount", "floor", "parallel floor", "rg",
         "linecount / parallel floor", "linecount / rg", "linecount / floor")
    print(f"| headers | " + " | ".join(
        ms(t, n) for n in ("linecount", "floor", "parallel floor", "rg")) +
        " | " + " | ".join(ratio(t, "linecount", n) for n in
                           ("parallel floor", "rg", "floor")) + " |")
print()
print("One processor (taskset -c 0):")
print()
head("corpus", "linecount", "floor", "linecount / floor")
for corpus in ("headers", "many"):
    t = corpus + "-one"
    print(f"| {corpus} | {ms(t, 'linecount')} | {ms(t, 'floor')} | "
          f"{ratio(t, 'linecount', 'floor')} |")
print()
print("One 1 GiB file, warm:")
print()
head("corpus", "linecount", "floor", "read", "wc -l", "linecount / read",
     "linecount / floor", "linecount / wc -l")
for t in ("big", "big-lf"):
    print(f"| {t} | " + " | ".join(
        ms(t, n) for n in ("linecount", "floor", "read", "wc -l")) + " | " +
        " | ".join(ratio(t, "linecount", n) for n in ("read", "floor", "wc -l"))
        + " |")
print()
print("Processor time, medians of user + system:")
print()
print("| table | command | user + system |")
print("|---|---|---:|")
for t, n in sorted(med):
    if n == "wc -l":
        continue
    u = statistics.median(user[t, n]) * 1e3
    s = statistics.median(system[t, n]) * 1e3
    print(f"| {t} | {n} | {u:.1f} + {s:.1f} ms |")
# How noisy the ratios are: the spread of the ratio from round to round.
rounds = {}
for path in glob.glob(f"{work}/*.json"):
    table = os.path.basename(path).rsplit(".", 2)[0]
    times = {r["command"]: r["times"][0] for r in json.load(open(path))["results"]}
    for name, time in times.items():
        if name != "linecount":
            rounds.setdefault((table, name), []).append(times["linecount"] / time)
print()
print("Spread of the ratios from round to round:")
print()
head("table", "linecount / ...", "lowest", "lower quartile", "median",
     "upper quartile", "highest")
for key in sorted(rounds):
    values = sorted(rounds[key])
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    print(f"| {key[0]} | {key[1]} | {values[0]:.2f} | {q[0]:.2f} | {q[1]:.2f} | "
          f"{q[2]:.2f} | {values[-1]:.2f} |")
print()
head("peak memory of linecount", "KiB", "MiB")
labels = {"many": "100,000 files", "sparse": "one 3 GiB sparse file",
          "million": "1,000,000 empty files"}
for line in open(f"{work}/peaks"):
    corpus, kib = line.split()
    print(f"| {labels[corpus]} | {kib} | {int(kib) / 1024:.1f} |")
PY

if [ "$have_bench" = 1 ]; then
  echo
  "$build/linecount_bench" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    >"$work/bench.json" 2>/dev/null
  python3 - "$work/bench.json" <<'PY'
import json, sys
rates = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        path, kind = b["run_name"].split("/")
        rates[path, ("LF", "CR LF", "UTF-16")[int(kind)]] = b["bytes_per_second"] / 1e9
kinds = ("LF", "CR LF", "UTF-16")
print("| in memory, 256 KiB | " + " | ".join(kinds) + " |")
print("|---|" + "---:|" * len(kinds))
for path in sorted({p for p, _ in rates}):
    cells = []
    for kind in kinds:
        ratio = rates[path, kind] / rates["BM_MemchrAbsent", kind]
        cells.append(f"{rates[path, kind]:.1f} GB/s ({ratio:.2f}x memchr)")
    print(f"| {path} | " + " | ".join(cells) + " |")
PY
fi
