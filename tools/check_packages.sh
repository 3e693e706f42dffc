#!/usr/bin/env bash
# Unpacks the release packages and runs analyzer-host from each, as a user would: the
# Linux tarball directly, the Windows zip under Wine. Checks the version the host prints,
# the VERSIONINFO of the Windows files and the executable's large-address flag.
# Usage: tools/check_packages.sh PACKAGE_DIR VERSION
set -euo pipefail

dir=$(cd "${1:?usage: tools/check_packages.sh PACKAGE_DIR VERSION}" && pwd)
version=${2:?usage: tools/check_packages.sh PACKAGE_DIR VERSION}
# The work folder beside the packages, not in the system's temporary folder.
work=$(mktemp -d "$dir/check.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
status=0
fail() { echo "packages: $*" >&2; status=1; }

tarball="$dir/analyzer-plugins-$version-linux-x86.tar.gz"
zip="$dir/analyzer-plugins-$version-windows-x86.zip"
[ -f "$tarball" ] || fail "missing $tarball"
[ -f "$zip" ] || fail "missing $zip"

if [ -f "$tarball" ]; then
    mkdir "$work/linux" && tar -xzf "$tarball" -C "$work/linux"
    root="$work/linux/analyzer-plugins-$version-linux-x86"
    for f in bin/analyzer-host plugins/libunio_analyzer.so plugins/libjtag_analyzer.so plugins/libswd_analyzer.so \
        share/doc/analyzer-plugins/README.md share/doc/analyzer-plugins/LICENSE; do
        [ -e "$root/$f" ] || fail "the tarball lacks $f"
    done
    got=$("$root/bin/analyzer-host" --version) || fail "analyzer-host --version failed in the tarball"
    [ "$got" = "analyzer-host $version" ] || fail "the tarball's host says '$got'"
    for plugin in jtag:JTAG unio:UNI/O swd:SWD; do
        shown=$("$root/bin/analyzer-host" info "$root/plugins/lib${plugin%%:*}_analyzer.so") || true
        grep -q "^${plugin#*:} analyzer" <<<"$shown" || fail "info of the tarball's ${plugin#*:} plug-in"
    done
    echo "packages: $(basename "$tarball"): analyzer-host $version runs, every plug-in loads"
fi

if [ -f "$zip" ]; then
    mkdir "$work/windows" && (cd "$work/windows" && cmake -E tar xf "$zip")
    root="$work/windows/analyzer-plugins-$version-windows-x86"
    for f in analyzer-host.exe unio_analyzer.dll jtag_analyzer.dll swd_analyzer.dll README.md LICENSE THIRD-PARTY-NOTICES; do
        [ -e "$root/$f" ] || fail "the zip lacks $f"
    done
    # Nothing but the files in the zip: the DLLs and the exe need no run-time DLL beside them.
    got=$(cd "$root" && wine analyzer-host.exe --version 2>/dev/null | tr -d '\r') || fail "analyzer-host.exe --version"
    [ "$got" = "analyzer-host $version" ] || fail "the zip's host says '$got'"
    for plugin in jtag:JTAG unio:UNI/O swd:SWD; do
        shown=$(cd "$root" && wine analyzer-host.exe info "${plugin%%:*}_analyzer.dll" 2>/dev/null | tr -d '\r') || true
        grep -q "^${plugin#*:} analyzer" <<<"$shown" || fail "info of the zip's ${plugin#*:} plug-in under Wine"
    done
    # (The tools' output is taken whole: grep -q would stop reading and fail the pipe.)
    headers=$(i686-w64-mingw32-objdump -p "$root/analyzer-host.exe")
    grep -qi 'large address aware' <<<"$headers" || fail "analyzer-host.exe is not large-address-aware"
    for f in analyzer-host.exe unio_analyzer.dll jtag_analyzer.dll swd_analyzer.dll; do
        resources=$(i686-w64-mingw32-windres -i "$root/$f" -O rc 2>/dev/null || true)
        grep -q "\"FileVersion\", \"$version\"" <<<"$resources" || fail "$f has no VERSIONINFO of $version"
    done
    echo "packages: $(basename "$zip"): analyzer-host.exe $version runs under Wine, every DLL loads, versions set"
fi
exit "$status"
