#!/usr/bin/env bash
# Builds the fuzz targets (test/fuzz) and runs each for a while with its seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 600 seconds, every target)
#
# The build is configured with clang in BUILD_DIR (default build-fuzz); FUZZ_NO_BUILD=1 runs the
# targets as they are built. Targets run FUZZ_JOBS at a time (default 3), each in one process.
# What a run adds to a corpus goes to BUILD_DIR/fuzz-corpus/<target>, never into the repository's
# seeds. Inputs that crashed, leaked or hung are written to the findings directory named at the
# start and the end; each log is there too. Exits non-zero when a target found something. Not part
# of CI's test run.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
build=${BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-3}

if ! [[ $seconds =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [SECONDS] [TARGET...]" >&2
    exit 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYN_FUZZ=ON >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in test/fuzz/corpus/*/; do
        targets+=("$(basename "$dir")")
    done
fi
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
    cmake --build "$build" --parallel "${BUILD_PARALLEL:-2}" --target "${targets[@]}"
fi

findings="$PWD/$build/fuzz-findings/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$findings"
echo "Findings and logs: $findings"

run_target() {
    local target=$1
    local corpus="$build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    # -timeout: an input that takes this long counts as a hang. The run's own corpus comes first:
    # libFuzzer writes new inputs to the first directory only.
    "$build/bin/$target" "$corpus" "test/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$findings/$target.log" 2>&1 || true
}

for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    echo "Running $target for $seconds s"
    run_target "$target" &
done
wait

status=0
printf '%-22s %12s %10s  %s\n' target executions "exec/s" findings
for target in "${targets[@]}"; do
    log="$findings/$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    found=$(find "$findings" -maxdepth 1 -name "$target-*" -printf '%f ')
    if [ -n "$found" ] || [ -z "$runs" ]; then
        status=1
        [ -n "$found" ] || found="(no final statistics: see $log)"
    fi
    printf '%-22s %12s %10s  %s\n' "$target" "${runs:--}" "${rate:--}" "${found:-none}"
done
echo "Findings and logs: $findings"
exit $status
