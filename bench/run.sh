#!/usr/bin/env bash
# bench/run.sh BUILD_DIR: every benchmark case on the optimised build, the peers as whole
# processes, the digest check against bench/golden_digests.txt, then one table.
# BENCH_RUNS (default 5) sets the runs per case, BENCH_PEER_RUNS (default 3) those of
# sigrok-cli; BENCH_UPDATE_GOLDEN=1 records the digests of this run as the golden ones.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: bench/run.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin="$build/bin"
data="$build/bench-data"
mkdir -p "$data"
runs=${BENCH_RUNS:-5}
peer_runs=${BENCH_PEER_RUNS:-3}
peer_clocks=${BENCH_PEER_CLOCKS:-1000000}
stamp=$(date +%Y%m%d-%H%M%S)
log="$data/figures-$stamp.tsv"
digests="$data/digests-$stamp.txt"
json="$data/bench-$stamp.json"
golden="$here/golden_digests.txt"

say() { printf '==> %s\n' "$*" >&2; }
bench="$bin/analyzer_bench"
for tool in "$bench" "$bin/vcd_import_bench" "$bin/session_import_bench" "$bin/analyzer-host" "$bin/libjtag_analyzer.so"; do
    [ -x "$tool" ] || [ -f "$tool" ] || { echo "bench/run.sh: $tool is missing (build the linux-x86-release preset)" >&2; exit 1; }
done
common=(--log "$log" --digests "$digests" --data "$data")

# One core, as the targets are set for: the bench programs run on it, and the processes
# they time (ours and the peers, started without a shell) inherit it.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${BENCH_CORE:-1}"); fi

say "JTAG decode (10M clocks) and export"
"${pin[@]}" "$bench" jtag-decode "${common[@]}" --runs "$runs"
say "UNI/O decode (1M bytes) and export"
"${pin[@]}" "$bench" unio-decode "${common[@]}" --runs "$runs"
say "memory per stored node (child processes)"
"${pin[@]}" "$bench" memory "${common[@]}" --runs 3
say "long shifts: export of a 4M-bit Shift-DR in each base"
"${pin[@]}" "$bench" long-shift "${common[@]}" --runs 3
say "BitsText of 1M and 4M bits"
"${pin[@]}" "$bench" bits-text "${common[@]}" --runs "$runs"
say "simulation at 100 MHz"
"${pin[@]}" "$bench" simulation "${common[@]}" --runs "$runs"

# The VCD files are made here at run time from the same seeded traffic.
big_vcd="$data/jtag_10m.vcd"
peer_vcd="$data/jtag_peer_${peer_clocks}.vcd"
say "writing $big_vcd and $peer_vcd"
"$bench" jtag-vcd --out "$big_vcd"
"$bench" jtag-vcd --size "$peer_clocks" --out "$peer_vcd"

decode_command() {
    printf '%q ' "$bin/analyzer-host" decode "$bin/libjtag_analyzer.so" "$1" \
        --set TMS=0 --set TCK=1 --set TDI=2 --set TDO=3 --set TRST=4 --timeout 600
}
sigrok_command() {
    printf '%q ' sigrok-cli -i "$1" -P jtag:tms=tms:tck=tck:tdi=tdi:tdo=tdo:trst=trst
}

if command -v sigrok-cli >/dev/null; then
    say "peer: analyzer-host decode against sigrok-cli's jtag decoder, $peer_clocks clocks, in turns"
    "${pin[@]}" "$bench" race "${common[@]}" --runs "$peer_runs" --name "jtag command, $((peer_clocks / 1000))k clocks" \
        --ours "$(decode_command "$peer_vcd") --layer none" --peer "$(sigrok_command "$peer_vcd")" --target 100 \
        --note "sigrok-cli is too slow for several runs of 10M clocks: this file has $peer_clocks; the frames alone, as sigrok's jtag decoder gives (no layers)"
    "${pin[@]}" "$bench" race "${common[@]}" --runs "$peer_runs" --name "jtag command with its default layers, $((peer_clocks / 1000))k clocks" \
        --ours "$(decode_command "$peer_vcd")" --note "frames, then the scans and arm-dp layers"
    say "VCD import: the host's reader alone, then against sigrok-cli reading the peer file (no decoder)"
    "${pin[@]}" "$bin/vcd_import_bench" "$big_vcd" --log "$log" --runs "$runs" --name "vcd import, 10M clocks"
    "${pin[@]}" "$bin/vcd_import_bench" "$peer_vcd" --log "$log" --runs "$peer_runs" \
        --name "vcd import, $((peer_clocks / 1000))k clocks" \
        --peer "$(printf '%q ' sigrok-cli -i "$peer_vcd" -O null)"
else
    say "sigrok-cli not installed: no peer figures"
    "${pin[@]}" "$bin/vcd_import_bench" "$big_vcd" --log "$log" --runs "$runs" --name "vcd import, 10M clocks"
fi
# Session files made here at run time: the import in-process against its target, then
# `analyzer-host import` and `sigrok-cli -O null` as whole processes in turns.
say "session import: dense JTAG, sparse 8-channel, 2-byte and real-shaped 10 s sessions"
sessions=(dense-jtag:400 sparse-8:1000 two-byte:500 jtag-10s:1000)
for entry in "${sessions[@]}"; do
    kind=${entry%%:*}
    "$bin/session_import_bench" write "$kind" --out "$data/$kind.sr"
    host_option=()
    if command -v sigrok-cli >/dev/null; then host_option=(--host "$(printf '%q ' "$bin/analyzer-host")"); fi
    "${pin[@]}" "$bin/session_import_bench" measure "$data/$kind.sr" --log "$log" --runs "$runs" --peer-runs "$peer_runs" \
        --name "session import, $kind" --target "${entry##*:}" "${host_option[@]}"
done
if command -v sigrok-cli >/dev/null; then
    say "peer: whole decode of the real-shaped 10 s session against sigrok-cli's jtag decoder"
    "${pin[@]}" "$bench" race "${common[@]}" --runs "$peer_runs" --name "jtag command, 10 s session at 4 MHz" \
        --ours "$(printf '%q ' "$bin/analyzer-host" decode "$bin/libjtag_analyzer.so" "$data/jtag-10s.sr")" \
        --peer "$(printf '%q ' sigrok-cli -i "$data/jtag-10s.sr" -P jtag:tdi=TDI:tdo=TDO:tck=TCK:tms=TMS:trst=TRST)" \
        --target 25 --note "OpenOCD-like polling every 110 ms, TRST TDI TMS TCK TDO RST as the real board captures"
fi
say "whole analyzer-host decode of the 10M-clock file"
"${pin[@]}" "$bench" race "${common[@]}" --runs 1 --name "jtag command, 10M clocks" \
    --ours "$(decode_command "$big_vcd")" --note "import, decode and frame listing of the bench capture"

# The viewer: 20M clocks of the same seeded traffic (about 60M edges) written with --html,
# then the file in headless Chromium on two cores, as the machine the targets are set for:
# its size, what it spends per edge, its first picture and every zoom step.
viewer_vcd="$data/jtag_20m.vcd"
viewer_html="$data/viewer_60m_edges.html"
say "viewer: writing $viewer_vcd and decoding it with --html"
"$bench" jtag-vcd --size 20000000 --out "$viewer_vcd"
"${pin[@]}" "$bench" race "${common[@]}" --runs 1 --name "jtag command with --html, 20M clocks" \
    --ours "$(decode_command "$viewer_vcd") --html $(printf '%q' "$viewer_html")" \
    --note "import, decode, frame listing and the viewer file of about 60M edges"
rm -f "$viewer_vcd"
say "viewer: the file in headless Chromium"
viewer_pin=()
if command -v taskset >/dev/null; then viewer_pin=(taskset -c "${BENCH_VIEWER_CORES:-0,1}"); fi
"${viewer_pin[@]}" node "$here/viewer_bench.mjs" --html "$viewer_html" --log "$log" --runs "$peer_runs" \
    --name "viewer, 60M edges"

# Every digest recorded as golden must come out the same: tuning keeps decodes identical.
golden_status=0
if [ "${BENCH_UPDATE_GOLDEN:-0}" = 1 ]; then
    sort "$digests" >"$golden"
    say "golden digests recorded in $golden"
elif [ -f "$golden" ]; then
    while read -r name hash frames markers; do
        got=$(awk -v n="$name" '$1 == n { print $2, $3, $4 }' "$digests")
        if [ "$got" != "$hash $frames $markers" ]; then
            echo "golden digest differs: $name: expected $hash $frames $markers, got ${got:-nothing}" >&2
            golden_status=1
        fi
    done <"$golden"
    if [ "$golden_status" = 0 ]; then say "golden digests: all $(wc -l <"$golden") match"; fi
else
    say "no golden digests yet ($golden); record them with BENCH_UPDATE_GOLDEN=1"
fi

echo
"$bench" report --log "$log" --json "$json"
exit "$golden_status"
