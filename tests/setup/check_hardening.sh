#!/usr/bin/env bash
# Checks that every binary we ship carries the protections Debian builds its packages with:
# position-independent programs, read-only relocations bound at load (full RELRO), a stack
# protector, and the C library's checked functions (_FORTIFY_SOURCE). Read from the binaries
# themselves with readelf.
#   check_hardening.sh [--no-fortify] CANARY BINARY...
# CANARY is a program built with the same flags whose copy into a fixed buffer has a length the
# compiler cannot know: with the checked functions it calls __memcpy_chk.
set -uo pipefail
fortify=1
if [ "${1:-}" = --no-fortify ]; then
    fortify=0
    shift
fi
canary=$1
shift
command -v readelf >/dev/null || { echo "readelf is missing (package binutils)"; exit 1; }

failed=0
fail() {
    echo "FAIL: $1: $2"
    failed=1
}
imports() { readelf --dyn-syms -W "$1" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }'; }

for f in "$@"; do
    [ -f "$f" ] || { fail "$f" "not built"; continue; }
    before=$failed
    failed=0
    header=$(readelf -hW "$f")
    dynamic=$(readelf -dW "$f")
    programs=$(readelf -lW "$f")
    case "$f" in
        *.so | *.so.*) ;;
        *)
            grep -q 'Type:.*DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" \
                || fail "$f" "not a position-independent executable"
            ;;
    esac
    grep -q 'GNU_RELRO' <<<"$programs" || fail "$f" "no RELRO segment"
    grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$f" "relocations not bound at load (-z now)"
    symbols=$(imports "$f")
    grep -qx '__stack_chk_fail' <<<"$symbols" || fail "$f" "no stack protector"
    [ $failed -eq 0 ] && echo "ok: $f: PIE, full RELRO, stack protector"
    [ $before -eq 0 ] || failed=1
done

if [ $fortify -eq 1 ]; then
    symbols=$(imports "$canary")
    if grep -qx '__memcpy_chk' <<<"$symbols"; then
        echo "ok: the shared flags give the checked functions (__memcpy_chk in $(basename "$canary"))"
    else
        fail "$canary" "no checked functions: _FORTIFY_SOURCE is not in the shared flags"
    fi
    # Where a program calls a function whose bounds the compiler cannot prove, it is the checked one.
    for f in "$@"; do
        chk=$(imports "$f" | grep -E '^__.*_chk$' | tr '\n' ' ' || true)
        [ -n "$chk" ] && echo "ok: $f calls $chk"
    done
else
    echo "note: the checked functions are not looked for: a sanitizer build replaces them with its own"
fi

if command -v hardening-check >/dev/null; then
    hardening-check --nofortify "$@" || failed=1
fi
exit $failed
