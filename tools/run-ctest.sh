#!/usr/bin/env bash
# Runs ctest in the build folder it is started in, with the arguments given, and ends with what
# ctest keeps for its verbose log alone: each skipped case and the reason it gave. A program of
# which some cases passed and one skipped is shown as such, not among the tests that "did not
# run" (ctest lists every test it calls skipped there). The exit status is ctest's.
set -uo pipefail

log=Testing/Temporary/LastTest.log
rm -f "$log"

# ctest's list of tests that did not run, less the ones it ran and called skipped.
"${CTEST:-ctest}" "$@" 2>&1 | awk '
    function flush(   i) {
        if (count > 0) {
            print header
            for (i = 1; i <= count; i++)
                print held[i]
        }
        inside = 0
        count = 0
        fflush()
    }
    /^The following tests did not run:$/ { header = $0; inside = 1; count = 0; next }
    inside && /^\t/ {
        if ($0 !~ /\(Skipped\)$/)
            held[++count] = $0
        next
    }
    inside { flush() }
    { print; fflush() }
    END { if (inside) flush() }
'
status=${PIPESTATUS[0]}

# LastTest.log holds each test whole: its name, its output, and why ctest called it skipped.
[ -f "$log" ] && awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reasons = ""; totals = ""; next }
    /^SKIP   : / { line = $0; sub(/^SKIP   : /, "", line); reasons = reasons "    " line "\n"; next }
    /^Totals: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped/ {
        totals = $2 " passed, " $6 " skipped"
        next
    }
    /^Skip regular expression found in output/ {
        n++
        names[n] = name
        counts[n] = totals
        why[n] = reasons == "" ? "    (it gave no reason)\n" : reasons
    }
    END {
        if (n == 0)
            exit
        print ""
        print "Skipped here, each with the reason it gave:"
        for (i = 1; i <= n; i++) {
            print "  " names[i] (counts[i] == "" ? "" : ": " counts[i])
            printf "%s", why[i]
        }
    }
' "$log"
exit "$status"
