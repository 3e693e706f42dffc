#!/usr/bin/env bash
# The main job: both plug-ins simulate their traffic, the test host decodes it, and the
# frame lists, export files and simulated waveforms land in one folder.
#   tools/demo.sh BIN_DIR [OUT_DIR]
set -euo pipefail

bin=$1
out=${2:-$(cd "$bin/../.." && pwd)/demo}
host="$bin/analyzer-host"
mkdir -p "$out"

run() {
    local name=$1 plugin=$2 rate=$3 until=$4
    shift 4
    echo "=== $name: simulated at $rate Hz up to sample $until, decoded by analyzer-host"
    "$host" info "$plugin" "$@" | sed -n 1,8p
    "$host" simulate "$plugin" --rate "$rate" --until "$until" "$@" --vcd "$out/$name.vcd" >/dev/null
    "$host" decode "$plugin" --simulate --rate "$rate" --until "$until" "$@" \
        --export "$out/$name-export.txt" | tee "$out/$name-frames.txt"
    echo
}

# UNI/O at 10 MHz: 250 samples per 40 kHz bit, two whole cycles of three transactions.
run unio "$bin/libunio_analyzer.so" 10000000 120000 --set SCIO=0
# JTAG at 1 MHz with all five lines: two whole test sequences.
run jtag "$bin/libjtag_analyzer.so" 1000000 200000 \
    --set TMS=0 --set TCK=1 --set TDI=2 --set TDO=3 --set TRST=4

echo "Output folder: $out"
ls -l "$out"
