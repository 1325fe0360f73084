#!/bin/sh
# Builds linecount in Release, builds the benchmark corpora in a temporary
# folder, and times linecount against the floor program (the same walk and
# reads with no counting) and against wc -l over the same files, with
# hyperfine, in alternating rounds. Prints the ratios of the medians, the
# peak memory on a 3 GiB sparse file, and the counter benchmark.
#
# Needs cmake, a C++ compiler, python3, hyperfine and GNU time; Google
# Benchmark for the counter benchmark. ROUNDS (default 15) sets the number
# of alternating rounds, each one run of every program; about 4 GB of disk
# in the temporary folder (TMPDIR) and three minutes.
set -eu

for tool in cmake python3 hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh needs $tool" >&2; exit 1; }
done

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
rounds=${ROUNDS:-15}
work=$(mktemp -d -t linecount-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLINECOUNT_FLOOR=ON \
  >/dev/null
cmake --build "$build" --target linecount linecount_floor >/dev/null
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

command_of() {
  case $1 in
    linecount) echo './linecount <enter >/dev/null' ;;
    floor) echo './linecount_floor >/dev/null' ;;
  esac
}

prepare() {  # corpus folder: executables beside the tree, a line for Enter
  mkdir -p "$1/Libraries" "$1/Samples"
  cp "$build/linecount" "$build/linecount_floor" "$1/"
  printf '\n' >"$1/enter"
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
  cd "$work/$corpus"
  files=$(selected | tr -cd '\0' | wc -c)
  bytes=$(selected | xargs -0 cat | wc -c)
  echo "$corpus $files $bytes" >"$work/$corpus.size"
  round=1
  while [ "$round" -le "$rounds" ]; do
    # linecount and the floor take turns to run first.
    if [ $((round % 2)) = 1 ]; then
      first=linecount second=floor
    else
      first=floor second=linecount
    fi
    hyperfine --style none --runs 1 \
      --export-json "$work/$corpus.$round.json" \
      -n "$first" "$(command_of "$first")" \
      -n "$second" "$(command_of "$second")" \
      -n wc "$find_selected | xargs -0 wc -l >/dev/null" \
      >/dev/null
    round=$((round + 1))
  done
done

python3 - "$work" <<'PY'
import glob, json, statistics, sys
work = sys.argv[1]
corpora = ("headers", "many", "big", "big-lf")
wall, cpu = {}, {}
for corpus in corpora:
    for path in glob.glob(f"{work}/{corpus}.*.json"):
        for result in json.load(open(path))["results"]:
            key = corpus, result["command"]
            wall.setdefault(key, []).extend(result["times"])
            cpu.setdefault(key, []).append((result["user"], result["system"]))
med = {key: statistics.median(times) for key, times in wall.items()}
print()
print("| corpus | files | MiB | linecount | floor | wc -l | linecount / floor | linecount / wc -l |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for corpus in corpora:
    _, files, size = open(f"{work}/{corpus}.size").read().split()
    lc, fl, wc = (med[corpus, name] for name in ("linecount", "floor", "wc"))
    print(f"| {corpus} | {files} | {int(size) / 2**20:.0f} | {lc * 1e3:.1f} ms | "
          f"{fl * 1e3:.1f} ms | {wc * 1e3:.1f} ms | {lc / fl:.2f} | {lc / wc:.2f} |")
print()
print("Processor time, medians of user + system:")
print()
print("| corpus | linecount | floor |")
print("|---|---:|---:|")
for corpus in corpora:
    cells = []
    for name in ("linecount", "floor"):
        user = statistics.median(u for u, _ in cpu[corpus, name]) * 1e3
        system = statistics.median(s for _, s in cpu[corpus, name]) * 1e3
        cells.append(f"{user:.1f} + {system:.1f} ms")
    print(f"| {corpus} | " + " | ".join(cells) + " |")
PY

# Peak memory on a file of 3 GiB that holds no data blocks.
mkdir -p "$work/sparse/Source"
truncate -s 3G "$work/sparse/Source/sparse.c"
prepare "$work/sparse"
peak=$(/usr/bin/time -v "$work/sparse/linecount" <"$work/sparse/enter" \
  2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
echo
echo "Peak memory counting a 3 GiB sparse file: $peak KiB"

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
