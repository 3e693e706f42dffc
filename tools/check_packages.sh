#!/usr/bin/env bash
# Unpacks the release packages and runs analyzer-host from each, as a user would: the
# Linux tarball directly, the Windows zip under Wine. Checks the version the host prints,
# the VERSIONINFO of the Windows files and the executable's large-address flag.
# PLUGIN_LIST is the build's released_plugins.txt: each released plug-in's name and title.
# Usage: tools/check_packages.sh PACKAGE_DIR VERSION PLUGIN_LIST
set -euo pipefail

usage="usage: tools/check_packages.sh PACKAGE_DIR VERSION PLUGIN_LIST"
dir=$(cd "${1:?$usage}" && pwd)
version=${2:?$usage}
list=${3:?$usage}
[ -s "$list" ] || { echo "packages: no plug-in list at $list" >&2; exit 1; }
plugins=()
titles=()
while read -r name title; do
    plugins+=("$name")
    titles+=("$title")
done <"$list"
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
    for f in bin/analyzer-host share/doc/analyzer-plugins/README.md share/doc/analyzer-plugins/LICENSE; do
        [ -e "$root/$f" ] || fail "the tarball lacks $f"
    done
    for plugin in "${plugins[@]}"; do
        [ -e "$root/plugins/lib$plugin.so" ] || fail "the tarball lacks plugins/lib$plugin.so"
    done
    got=$("$root/bin/analyzer-host" --version) || fail "analyzer-host --version failed in the tarball"
    [ "$got" = "analyzer-host $version" ] || fail "the tarball's host says '$got'"
    for i in "${!plugins[@]}"; do
        shown=$("$root/bin/analyzer-host" info "$root/plugins/lib${plugins[i]}.so") || true
        grep -qF "${titles[i]} analyzer" <<<"$(head -n 1 <<<"$shown")" || fail "info of the tarball's ${titles[i]} plug-in"
    done
    echo "packages: $(basename "$tarball"): analyzer-host $version runs, ${#plugins[@]} plug-ins load"
fi

if [ -f "$zip" ]; then
    mkdir "$work/windows" && (cd "$work/windows" && cmake -E tar xf "$zip")
    root="$work/windows/analyzer-plugins-$version-windows-x86"
    for f in analyzer-host.exe README.md LICENSE THIRD-PARTY-NOTICES "${plugins[@]/%/.dll}"; do
        [ -e "$root/$f" ] || fail "the zip lacks $f"
    done
    # Nothing but the files in the zip: the DLLs and the exe need no run-time DLL beside them.
    got=$(cd "$root" && wine analyzer-host.exe --version 2>/dev/null | tr -d '\r') || fail "analyzer-host.exe --version"
    [ "$got" = "analyzer-host $version" ] || fail "the zip's host says '$got'"
    for i in "${!plugins[@]}"; do
        shown=$(cd "$root" && wine analyzer-host.exe info "${plugins[i]}.dll" 2>/dev/null | tr -d '\r') || true
        grep -qF "${titles[i]} analyzer" <<<"$(head -n 1 <<<"$shown")" || fail "info of the zip's ${titles[i]} plug-in under Wine"
    done
    # (The tools' output is taken whole: grep -q would stop reading and fail the pipe.)
    headers=$(i686-w64-mingw32-objdump -p "$root/analyzer-host.exe")
    grep -qi 'large address aware' <<<"$headers" || fail "analyzer-host.exe is not large-address-aware"
    for f in analyzer-host.exe "${plugins[@]/%/.dll}"; do
        resources=$(i686-w64-mingw32-windres -i "$root/$f" -O rc 2>/dev/null || true)
        grep -q "\"FileVersion\", \"$version\"" <<<"$resources" || fail "$f has no VERSIONINFO of $version"
    done
    echo "packages: $(basename "$zip"): analyzer-host.exe $version runs under Wine, ${#plugins[@]} DLLs load, versions set"
fi
exit "$status"
