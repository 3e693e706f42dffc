#!/usr/bin/env bash
# The JTAG simulation written as a VCD is read by sigrok-cli without complaint, and its
# jtag decoder walks the same TAP states as our decode of that file.
#   jtag_states_match_peer.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$1
work=$2
mkdir -p "$work"
host="$bin/analyzer-host"
plugin="$bin/libjtag_analyzer.so"
vcd="$work/jtag-sim.vcd"

"$host" simulate "$plugin" --rate 1000000 --until 600000 \
    --set TMS=0 --set TCK=1 --set TDI=2 --set TDO=3 --set TRST=none --vcd "$vcd" >/dev/null

# Both sides as one state name a line, repeats folded, from the first Test-Logic-Reset on
# (the two decoders start from different assumed states).
fold() { awk 'BEGIN{on=0} {if($0=="TEST-LOGIC-RESET")on=1; if(on && $0!=prev)print; prev=$0}'; }

ours=$("$host" decode "$plugin" "$vcd" | sed -n 's/.* TMS "\([^"]*\)".*/\1/p' | tr 'a-z' 'A-Z' | fold)
peer_err="$work/peer.stderr"
peer=$(sigrok-cli -i "$vcd" -P jtag:tdi=TDI:tdo=TDO:tck=TCK:tms=TMS -A jtag=states 2>"$peer_err" \
    | sed -n 's/^jtag-1: //p' | fold)
if [ -s "$peer_err" ]; then
    echo "sigrok-cli complained about $vcd:"; cat "$peer_err"; exit 1
fi

ours_count=$(printf '%s\n' "$ours" | wc -l)
peer_count=$(printf '%s\n' "$peer" | wc -l)
[ "$ours_count" -gt 50 ] || { echo "too few states decoded: $ours_count"; exit 1; }
# The peer lists no state for the visit still in force where the data ends; ours ends it
# there as a frame. Either side may hold that one more.
common=$((ours_count < peer_count ? ours_count : peer_count))
if [ "$(printf '%s\n' "$peer" | head -n "$common")" != "$(printf '%s\n' "$ours" | head -n "$common")" ] ||
    [ $((peer_count - ours_count)) -gt 1 ] || [ $((ours_count - peer_count)) -gt 1 ]; then
    diff <(printf '%s\n' "$ours") <(printf '%s\n' "$peer") | head -20
    echo "state sequences differ (ours $ours_count, peer $peer_count)"
    exit 1
fi
echo "same $ours_count TAP states as the peer decoder"
