#!/usr/bin/env bash
# Runs the fuzz targets under libFuzzer for a time budget each (README.md).
#   tests/fuzz/run-libfuzzer.sh [seconds] [target names without fuzz_...]
# Each target runs for the base seconds times its weight below: the slow ones (a few dozen
# inputs a second) get more, the fast ones (hundreds or thousands a second) less.
# Needs clang with its libFuzzer runtime; builds into build-fuzz (through ccache when there is
# one), or, when FUZZ_BUILD names a tree configured with clang and -DVELANTRISK_FUZZ=ON (the CI
# tree), runs the targets of that tree instead of building the libraries a second time. FUZZ_JOBS
# (4 by default) is both the build's parallel jobs and the number of targets fuzzing at once.
# New inputs go to <tree>/corpus/<name>, findings to <tree>/findings/<name>. Exits 1 when any
# target found something.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
  targets=(table_files stream_load lock_file compressed_copy zip_archive jpeg_header
           settings_file saved_report expression_lexer sql_prepare cursor_filter import_text
           literals split_archive table_upgrade sql_select table_journal)
jobs=${FUZZ_JOBS:-4}
tree=${FUZZ_BUILD:-build-fuzz}

# A target's budget in tenths of the base seconds, and the longest input it is given.
weight() {
  case $1 in
    table_files) echo 30 ;;
    import_text | cursor_filter) echo 20 ;;
    stream_load | sql_prepare | table_journal) echo 10 ;;
    *) echo 5 ;;
  esac
}
max_len() {
  case $1 in
    sql_prepare | cursor_filter | expression_lexer | literals | sql_select) echo 4096 ;;
    split_archive) echo 70000 ;;  # a first volume of 64 KiB and the byte that picks it
    *) echo 65536 ;;
  esac
}
# The sanitizer's allocator without the fill of new blocks (the runs read nothing they did not
# write; the fill only costs time) and with a quarantine of freed blocks that still spans many
# inputs but is reused instead of growing the process: both multiply the inputs a second of the
# targets that open tables.
export ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=64}

command -v clang++ >/dev/null || { echo "run-libfuzzer.sh: clang++ is needed" >&2; exit 1; }
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  echo "run-libfuzzer.sh: clang++ cannot link libFuzzer; on Debian install libclang-rt-$major-dev" >&2
  cat "$probe/log" >&2
  exit 1
fi

if [ "$tree" != build-fuzz ]; then
  # A tree of another build: it must carry libFuzzer's coverage in every library, or the targets
  # would fuzz blind.
  if ! { grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$tree/CMakeCache.txt" &&
         grep -q '^VELANTRISK_FUZZ:BOOL=ON$' "$tree/CMakeCache.txt"; } 2>/dev/null; then
    echo "run-libfuzzer.sh: $tree is not a clang tree configured with -DVELANTRISK_FUZZ=ON" >&2
    exit 1
  fi
else
  # The folder is configured on every run (cheap, and it picks up new sources and seeds). One
  # left by another compiler or generator cannot be configured again and is made anew.
  if [ -f build-fuzz/CMakeCache.txt ] &&
     ! { grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-fuzz/CMakeCache.txt &&
         grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build-fuzz/CMakeCache.txt; }; then
    echo "run-libfuzzer.sh: build-fuzz was made by another compiler or generator; making it anew"
    rm -rf build-fuzz
  fi
  launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Optimised, but with the checks of the Debug build (no NDEBUG): the invariant checks that the
  # CI replay runs must stop a fuzz run too.
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DVELANTRISK_SANITIZE=ON -DVELANTRISK_FUZZ=ON -DVELANTRISK_BENCH=OFF \
    -DVELANTRISK_BENCH_SMOKE=OFF "${launcher[@]}" >/dev/null
fi
# In a tree that is up to date (CI's, just built and tested) this only checks the targets.
cmake --build "$tree" -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

# One target's run; its output goes to <tree>/findings/<name>.log.
fuzz_one() {
  local name=$1 seeds options budget
  seeds=("tests/fuzz/corpus/$name")
  [ "$name" = expression_lexer ] &&
    seeds=(tests/fuzz/corpus/lexer tests/fuzz/corpus/parser tests/fuzz/corpus/sql)
  options=()
  case $name in
    sql_prepare | cursor_filter | expression_lexer) options=(-dict=tests/fuzz/sql.dict) ;;
  esac
  # The targets whose inputs run through much of the engine cover tens of thousands of
  # features each; libFuzzer's entropic schedule updates its rare-feature counts for every one
  # of them on every input, which took a third (table files) to a half (SQL execution) of the
  # run. Without it they run 1.5 to 5 times the inputs a second.
  case $name in
    table_files | table_upgrade | stream_load | cursor_filter | import_text | sql_select)
      options+=(-entropic=0) ;;
  esac
  budget=$(( (seconds * $(weight "$name") + 9) / 10 ))
  "$tree/tests/fuzz/fuzz_$name" -max_total_time="$budget" -rss_limit_mb=2048 \
    -timeout=10 -max_len="$(max_len "$name")" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$tree/findings/$name/" "$tree/corpus/$name" "${seeds[@]}" \
    >"$tree/findings/$name.log" 2>&1
}

# The targets run FUZZ_JOBS at a time, the longest first so that the short ones fill in beside
# them; each one's result is printed in the list's order once all have run.
order=()
for name in "${targets[@]}"; do order+=("$(weight "$name") $name"); done
mapfile -t order < <(printf '%s\n' "${order[@]}" | sort -s -k1,1nr | cut -d' ' -f2)
running=0
for name in "${order[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== fuzz_$name for $(( (seconds * $(weight "$name") + 9) / 10 ))s"
  mkdir -p "$tree/corpus/$name" "$tree/findings/$name"
  rm -f "$tree/findings/$name.status"
  ( if fuzz_one "$name"; then echo 0; else echo 1; fi >"$tree/findings/$name.status" ) &
  running=$((running + 1))
done

wait
status=0
for name in "${targets[@]}"; do
  if [ "$(cat "$tree/findings/$name.status" 2>/dev/null)" != 0 ]; then
    status=1
    tail -n 60 "$tree/findings/$name.log"
    echo "== fuzz_$name FOUND A FAULT; the input is in $tree/findings/$name/"
  else
    echo "== fuzz_$name"
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
      "$tree/findings/$name.log" || true
  fi
done
exit $status
