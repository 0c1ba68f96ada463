#!/usr/bin/env bash
# Fuzzes one of the program's readers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#   bench/fuzz.sh TARGET [SECONDS] [LIBFUZZER OPTIONS...]     (default 60 s)
# TARGET is rtf (the RTF reader), formula (the selection formula, its SQL checked against
# SQLite), template (the report template reader) or values (the date, time and number helpers).
# The corpus grows in build/fuzz-TARGET/corpus; a crashing input is left in build/fuzz-TARGET/
# and the script exits non-zero. Options after the seconds go to libFuzzer, e.g. -jobs=2 -workers=2.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: bench/fuzz.sh rtf|formula|template|values [SECONDS] [OPTIONS...]}
seconds=${2:-60}
shift $(($# >= 2 ? 2 : 1))
work=${TALLICOR_BUILD_DIR:-$here/build}/fuzz-$target

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need=()
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
pkg-config --exists Qt6Core Qt6Gui Qt6Sql 2>/dev/null || need+=(qt6-base-dev pkg-config)
pkg-config --exists sqlite3 2>/dev/null || need+=(libsqlite3-dev)
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/sqldrivers/libqsqlite.so ] || need+=(libqt6sql6-sqlite)
if [ ${#need[@]} -gt 0 ]; then
    echo "Installing: ${need[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

rm -rf "$work/seeds"
mkdir -p "$work/corpus" "$work/seeds"
seed() { printf '%s' "$2" >"$work/seeds/$1"; }
maxlen=65536
case "$target" in
rtf)
    sources=(src/info/RtfParser.cpp)
    modules=(Qt6Core)
    # The licence the program ships and a few small documents that reach each feature.
    cp "$here/src/info/resources/License.RTF" "$work/seeds/license.rtf"
    seed formats.rtf '{\rtf1\ansi{\fonttbl{\f0 Times;}}\b bold\b0  \i it\i0 \ul u\ulnone\par x}'
    seed escapes.rtf '{\rtf1\uc2\u8364ab\u-10179\'"'"'3f\u-8704\'"'"'3f caf\'"'"'e9\tab\line}'
    seed dests.rtf '{\rtf1{\*\unknown{x}}{\pict\bin4 {}{}}{\field{\*\fldinst A}{\fldrslt B}}\qc\li720\fi-360 c\par}'
    ;;
formula)
    sources=(src/reports/SelectionFormula.cpp src/db/Database.cpp src/db/EngineError.cpp src/db/Schema.cpp src/db/SchemaUpgrade.cpp src/db/Values.cpp)
    modules=(Qt6Sql Qt6Core sqlite3)
    maxlen=8192
    # The report window's formula, and one of each kind of comparison.
    seed window.txt '{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)'
    seed kinds.txt "{OutBoundData.Length} = '5' or {OutBoundData.Name} > 1 or {OutBoundData.LocalCall} < 'x'"
    seed nested.txt 'not ({OutBoundData.Name} = "O""Brien" and (DateTime(2000,1,1,10,0,0) < {OutBoundData.Finish}))'
    seed fields.txt '{OutBoundData.Name} <> {OutBoundData.TypeOfCall} or -1.5 <= {OutBoundData.Length}'
    ;;
template)
    sources=(src/reports/ReportTemplate.cpp)
    modules=(Qt6Gui Qt6Core)
    for f in "$here"/data/bundle/*.rpt; do cp "$f" "$work/seeds/$(basename "$f" | tr ' ' _)"; done
    ;;
values)
    sources=(src/db/Values.cpp)
    modules=(Qt6Core)
    maxlen=256
    # Eight bytes of a double, then a text.
    printf '\x00\x00\x00\x00\x00\x1d\xe6\x40 0.25 per minute' >"$work/seeds/day.bin"
    printf '\x8f\xe4\xc6\x5e\xa6\x1f\x5e\x7e&H7FFF' >"$work/seeds/huge.bin"
    printf '\x00\x00\x00\x00\x00\x00\xf8\x7f-1.5e3' >"$work/seeds/nan.bin"
    ;;
*)
    echo "unknown fuzz target \"$target\": rtf, formula, template or values" >&2
    exit 2
    ;;
esac

dict=()
[ -f "$here/bench/fuzz-$target.dict" ] && dict=(-dict="$here/bench/fuzz-$target.dict")
bin="$work/fuzz_$target"
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$here/src" $(pkg-config --cflags "${modules[@]}") \
    "$here/bench/fuzz_$target.cpp" "${sources[@]/#/$here/}" \
    $(pkg-config --libs "${modules[@]}") -o "$bin"

cd "$work"
"$bin" corpus seeds "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "$@"
