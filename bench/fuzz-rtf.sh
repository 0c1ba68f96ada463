#!/usr/bin/env bash
# Fuzzes the RTF reader with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   bench/fuzz-rtf.sh [SECONDS]     (default 60)
# The corpus grows in build/fuzz-rtf/corpus; a crashing input is left in build/fuzz-rtf/ and
# the script exits non-zero.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
work=${TALLICOR_BUILD_DIR:-$here/build}/fuzz-rtf

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need=()
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
pkg-config --exists Qt6Core 2>/dev/null || need+=(qt6-base-dev pkg-config)
if [ ${#need[@]} -gt 0 ]; then
    echo "Installing: ${need[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

mkdir -p "$work/corpus" "$work/seeds"
# Seeds: the licence the program ships and a few small documents that reach each feature.
cp "$here/src/info/resources/License.RTF" "$work/seeds/license.rtf"
printf '%s' '{\rtf1\ansi{\fonttbl{\f0 Times;}}\b bold\b0  \i it\i0 \ul u\ulnone\par x}' >"$work/seeds/formats.rtf"
printf '%s' '{\rtf1\uc2\u8364ab\u-10179\'"'"'3f\u-8704\'"'"'3f caf\'"'"'e9\tab\line}' >"$work/seeds/escapes.rtf"
printf '%s' '{\rtf1{\*\unknown{x}}{\pict\bin4 {}{}}{\field{\*\fldinst A}{\fldrslt B}}\qc\li720\fi-360 c\par}' >"$work/seeds/dests.rtf"

bin="$work/fuzz_rtf"
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$here/src" $(pkg-config --cflags Qt6Core) \
    "$here/bench/fuzz_rtf.cpp" "$here/src/info/RtfParser.cpp" \
    $(pkg-config --libs Qt6Core) -o "$bin"

cd "$work"
"$bin" corpus seeds \
    -dict="$here/bench/fuzz-rtf.dict" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1
