#!/usr/bin/env bash
# Runs one DLL's benchmark program under Wine (inside scripts/with-wine.sh,
# or in the prefix PREFIX), keeps its figures as JSON and prints the report.
#   run_bench.sh [--prefix PREFIX] BENCH_EXE OUT_JSON [bench.exe arguments]
set -euo pipefail
prefix=()
if [ "$1" = --prefix ]; then
  prefix=(--prefix "$2")
  shift 2
fi
exe=$1
out=$2
shift 2
mkdir -p "$(dirname "$out")"
"$(dirname "$0")/../scripts/wine-run.sh" "${prefix[@]}" "$exe" --benchmark_out="Z:$(realpath -m "$out" | tr / '\\')" --benchmark_out_format=json "$@"
python3 "$(dirname "$0")/report.py" "$out"
