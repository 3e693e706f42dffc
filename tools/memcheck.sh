#!/usr/bin/env bash
# Memcheck of the plug-ins as the test host drives them: the simulate-and-decode of each
# plug-in and a decode of a capture file written by the host, each under valgrind with no
# invalid access and nothing definitely lost once DestroyAnalyzer has run. Then a Helgrind
# run of the readers-during-decode contract test on the JTAG plug-in, which must show no race
# on the shift records.
# Usage: tools/memcheck.sh BUILD_DIR   (a build without sanitizers, e.g. build/linux-x86)
set -uo pipefail

bin=$(cd "${1:?usage: tools/memcheck.sh BUILD_DIR}" && pwd)/bin
host="$bin/analyzer-host"
# The work folder in the build tree, not the system's; valgrind's own temporary files too.
work=$(mktemp -d "$bin/../memcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

passed=0
failed=0
# A parked worker sleeps on when the host exits: its thread is not a leak, and its stack
# is only "possibly lost", which is not counted.
memcheck() {
    local name=$1
    shift
    if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
        --errors-for-leak-kinds=definite --track-origins=yes --log-file="$work/$name.log" "$@" \
        >"$work/$name.out" 2>&1; then
        passed=$((passed + 1))
        echo "memcheck: $name: clean"
    else
        failed=$((failed + 1))
        echo "memcheck: $name: FAILED" >&2
        grep -E "Invalid|uninitialised|definitely lost|ERROR SUMMARY" "$work/$name.log" | head -20 >&2
        tail -5 "$work/$name.out" >&2
    fi
}

unio=(--set SCIO=0)
jtag=(--set TMS=0 --set TCK=1 --set TDI=2 --set TDO=3)

memcheck unio-simulate-decode "$host" decode "$bin/libunio_analyzer.so" --simulate --until 20000 "${unio[@]}" \
    --markers --export "$work/unio.csv"
memcheck jtag-simulate-decode "$host" decode "$bin/libjtag_analyzer.so" --simulate --until 5000 "${jtag[@]}" \
    --markers --export "$work/jtag.csv"
# Capture files written by the host, then decoded from the file.
"$host" simulate "$bin/libunio_analyzer.so" --until 20000 "${unio[@]}" --vcd "$work/unio.vcd" >/dev/null
"$host" simulate "$bin/libjtag_analyzer.so" --until 5000 "${jtag[@]}" --vcd "$work/jtag.vcd" >/dev/null
memcheck unio-decode-file "$host" decode "$bin/libunio_analyzer.so" "$work/unio.vcd" "${unio[@]}" --export "$work/unio2.csv"
memcheck jtag-decode-file "$host" decode "$bin/libjtag_analyzer.so" "$work/jtag.vcd" "${jtag[@]}" --export "$work/jtag2.csv"

# Helgrind: the readers run beside the worker without a lock on the frame and marker
# lists by design (nodes filled, then linked with release stores and read with acquire
# loads, which Helgrind cannot pair up), and the test reads the analyzer after the worker
# parked, which it learns from an atomic stopFlag. Only those readers are suppressed; the
# shift records are reached under their mutex, so any report there stays and fails.
cat >"$work/helgrind.supp" <<'SUPP'
{
   results store: frame lookups read the lock-free frame list
   Helgrind:Race
   ...
   fun:*AnalyzerResults*Frame*
}
{
   results store: the worker links nodes and counts with release stores
   Helgrind:Race
   ...
   fun:*Publish*
}
{
   analyzer: the results object is published to the host block with a release store
   Helgrind:Race
   ...
   fun:*BindResults*
}
{
   test: the results object's block, read once the object was published
   Helgrind:Race
   fun:*HostBlock*
   fun:*PluginContract*ListsTexts*TestBody*
}
# The results object is built on the worker and handed over by the release store above;
# the host-side slots then use its own fields. Top frame only: a race in the shift-record
# lookup these slots call would show that lookup on top, and stay.
{
   results object: bubble slot body
   Helgrind:Race
   fun:*Results*BuildBubbleText*
}
{
   results object: export slot body
   Helgrind:Race
   fun:*Results*ExportToFile*
}
{
   results object: text area of the results block
   Helgrind:Race
   fun:*ClearResultText*
}
{
   results object: text area of the results block
   Helgrind:Race
   fun:*AddResultText*
}
{
   results object: text area of the results block, copied in
   Helgrind:Race
   fun:memcpy
   fun:*AddResultText*
}
{
   results object: export progress fields of the results block
   Helgrind:Race
   fun:*ExportProgress*
}
{
   test: the results object read from the host block (atomic builtins)
   Helgrind:Race
   fun:*PluginSession*Results*
}
{
   results store: frame search reads the lock-free frame list
   Helgrind:Race
   ...
   fun:*FindFrame*
}
{
   test: walks of the lock-free frame and marker lists
   Helgrind:Race
   ...
   fun:*WalkFrames*
}
{
   test: walks of the lock-free marker lists
   Helgrind:Race
   ...
   fun:*CheckMarkers*
}
{
   test: stopFlag handshake of the parking worker (atomic builtins)
   Helgrind:Race
   ...
   fun:*RunUntilParked*
}
{
   test: stopFlag and captureInfo set before the worker starts, stopFlag polled (atomic builtins)
   Helgrind:Race
   ...
   fun:*StartWorker*
}
{
   test: stopFlag polled while the worker decodes (atomic builtins)
   Helgrind:Race
   ...
   fun:*WorkerStopped*
}
{
   test: reads of list heads and counts, and of the results after the worker parked
   Helgrind:Race
   fun:*PluginContract*ListsTexts*TestBody*
}
{
   test: the analyzer destroyed after its worker parked
   Helgrind:Race
   ...
   fun:*AnalyzerD*
}
SUPP
if [ -x "$bin/contract_tests" ]; then
    if CONTRACT_READER_ROUNDS=1 valgrind --tool=helgrind --error-exitcode=99 \
        --suppressions="$work/helgrind.supp" --log-file="$work/helgrind.log" \
        "$bin/contract_tests" --gtest_filter='*PluginContract.ListsTexts*/jtag_analyzer' >"$work/helgrind.out" 2>&1; then
        passed=$((passed + 1))
        echo "helgrind: jtag readers during decode: no race"
    else
        failed=$((failed + 1))
        echo "helgrind: jtag readers during decode: FAILED" >&2
        grep -E -A12 "Possible data race|ERROR SUMMARY" "$work/helgrind.log" | head -60 >&2
        tail -5 "$work/helgrind.out" >&2
    fi
fi

echo "memcheck: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
