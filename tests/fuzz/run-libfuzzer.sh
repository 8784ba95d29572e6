#!/usr/bin/env bash
# Runs the fuzz targets under libFuzzer for a time budget each (README.md).
#   tests/fuzz/run-libfuzzer.sh [seconds] [target names without fuzz_...]
# Each target runs for the base seconds times its weight below: the slow ones (a few dozen
# inputs a second) get more, the fast ones (hundreds or thousands a second) less.
# Needs clang with its libFuzzer runtime; builds into build-fuzz (through ccache when there is
# one, FUZZ_JOBS parallel jobs, 4 by default). New inputs go to build-fuzz/corpus/<name>,
# findings to build-fuzz/findings/<name>. Exits 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
  targets=(table_files stream_load lock_file compressed_copy zip_archive jpeg_header
           settings_file saved_report expression_lexer sql_prepare cursor_filter import_text
           literals split_archive table_upgrade sql_select)
jobs=${FUZZ_JOBS:-4}

# A target's budget in tenths of the base seconds, and the longest input it is given.
weight() {
  case $1 in
    table_files) echo 30 ;;
    import_text | cursor_filter) echo 20 ;;
    stream_load | sql_prepare) echo 10 ;;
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

# The folder is configured on every run (cheap, and it picks up new sources and seeds). One left
# by another compiler or generator cannot be configured again and is made anew.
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
  -DVELANTRISK_SANITIZE=ON -DVELANTRISK_BENCH=OFF -DVELANTRISK_BENCH_SMOKE=OFF "${launcher[@]}" \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

status=0
for name in "${targets[@]}"; do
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
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
  echo "== fuzz_$name for ${budget}s"
  if ! build-fuzz/tests/fuzz/"fuzz_$name" -max_total_time="$budget" -rss_limit_mb=2048 \
      -timeout=10 -max_len="$(max_len "$name")" -print_final_stats=1 "${options[@]}" \
      -artifact_prefix="build-fuzz/findings/$name/" "build-fuzz/corpus/$name" "${seeds[@]}" \
      >"build-fuzz/findings/$name.log" 2>&1; then
    status=1
    tail -n 60 "build-fuzz/findings/$name.log"
    echo "== fuzz_$name FOUND A FAULT; the input is in build-fuzz/findings/$name/"
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
      "build-fuzz/findings/$name.log" || true
  fi
done
exit $status
