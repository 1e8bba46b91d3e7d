#!/usr/bin/env bash
# A bounded fuzzing session: each libFuzzer target of the "fuzz" preset runs
# for the given number of seconds (default 60) on a scratch copy of its seed
# corpus, so the corpus in the repository stays as it is. An input that breaks
# a property is kept in build/fuzz/findings and fails the session; make it a
# regression case of the ordinary tests. (Run by hand, give the fuzz targets
# absolute paths: they work in a scratch folder of their own.)
#
#     cmake --workflow --preset fuzz && bash tests/fuzz/session.sh 60
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
findings="$root/build/fuzz/findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

targets=(srs_file dialogue record run_files srs_table envelope profile shock_fit simulate)
for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target"
    cp "$root/tests/fuzz/corpus/$target/"* "$scratch/$target/"
    echo "fuzzing $target for $seconds s"
    "$root/build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$target-" "$scratch/$target" 2>"$scratch/$target.log" \
        || { tail -n 60 "$scratch/$target.log"; echo "fuzzing $target found a broken property: see $findings"; exit 1; }
    grep -E "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|^Done" "$scratch/$target.log" || true
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
