#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each: first the inputs that once
# failed (fuzz/regressions/<target>), then fuzzing from the seeds (fuzz/corpus/<target>).
# New inputs go to BUILD_DIR/fuzz-corpus, findings to BUILD_DIR/fuzz-findings; the seeds
# in the repository are not touched. FUZZ_JOBS targets run at once (default: half the cores).
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:-60}
build=$(cd "$build" && pwd)
list="$build/fuzz_targets.txt"
[ -f "$list" ] || { echo "fuzz: $list missing: configure with -DANALYZER_FUZZ=ON and build" >&2; exit 2; }
# The targets' temporary files (an input written out for an importer that reads a file)
# go into the build tree, removed when the runs end.
export TMPDIR="$build/fuzz-scratch"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores / 2 > 0 ? cores / 2 : 1 ))}

# Longest input per target: a settings area, or a capture of a few thousand edges.
max_len() {
    case "$1" in
        *settings*) echo 1024 ;;
        *decode*) echo 4096 ;;
        *) echo 8192 ;;
    esac
}

run_target() {
    local target=$1 binary="$build/bin/$1"
    local work="$build/fuzz-corpus/$target" findings="$build/fuzz-findings/$target"
    local log="$build/fuzz-findings/$target.log"
    mkdir -p "$work" "$findings"
    [ -x "$binary" ] || { echo "fuzz: $target: not built" >"$log"; return 1; }
    local regressions=("$here/regressions/$target"/*)
    if [ -e "${regressions[0]}" ]; then
        if ! "$binary" -timeout=10 -rss_limit_mb=2048 "${regressions[@]}" >"$log" 2>&1; then
            echo "fuzz: $target: a regression input fails again" >>"$log"
            return 1
        fi
    fi
    [ -d "$here/corpus/$target" ] && cp -n "$here/corpus/$target"/* "$work"/ 2>/dev/null
    "$binary" "$work" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 >>"$log" 2>&1
}

mapfile -t targets <"$list"
declare -A pids=()
passed=0
failed=0
finish() {
    local target=$1 pid=$2
    if wait "$pid"; then
        passed=$((passed + 1))
        echo "fuzz: $target: clean for ${seconds}s"
    else
        failed=$((failed + 1))
        echo "fuzz: $target: FOUND A FAULT; log $build/fuzz-findings/$target.log" >&2
        grep -E "ERROR|runtime error|check failed|failed|differs|Test unit written" "$build/fuzz-findings/$target.log" | head -5 >&2
    fi
}
for target in "${targets[@]}"; do
    [ -n "$target" ] || continue
    while [ "${#pids[@]}" -ge "$jobs" ]; do
        for t in "${!pids[@]}"; do
            if ! kill -0 "${pids[$t]}" 2>/dev/null; then finish "$t" "${pids[$t]}"; unset "pids[$t]"; fi
        done
        sleep 1
    done
    run_target "$target" &
    pids[$target]=$!
done
for t in "${!pids[@]}"; do finish "$t" "${pids[$t]}"; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
