#!/usr/bin/env bash
# Runs the file-reader fuzz targets under libFuzzer for a time budget each (README.md).
#   tests/fuzz/run-libfuzzer.sh [seconds] [target names without fuzz_...]
# Needs clang; builds into build-fuzz; new inputs go to build-fuzz/corpus/<name>, findings to
# build-fuzz/findings/<name>.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
  targets=(table_files lock_file compressed_copy zip_archive jpeg_header settings_file)
command -v clang++ >/dev/null || { echo "run-libfuzzer.sh: clang++ is needed" >&2; exit 1; }
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELANTRISK_SANITIZE=ON -DVELANTRISK_BENCH=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
status=0
for name in "${targets[@]}"; do
  cmake --build build-fuzz -j4 --target "fuzz_$name" >/dev/null
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
  echo "== fuzz_$name for ${seconds}s"
  build-fuzz/tests/fuzz/"fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name/" \
    "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" || status=1
done
exit $status
