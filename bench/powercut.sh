#!/usr/bin/env bash
# The long power-cut run: the real program on the tests' power-cut filesystem, cut at random
# instants and started again on what survived, as test_powercut does in the test command but
# longer:
#   bench/powercut.sh [CUTS] [REFRESHES] [SEED]    (defaults 220, 6 and a random seed)
# REFRESHES of the cuts fall near a call's minute's refresh, a minute each. It prints the seed,
# the cuts of each kind, the calls, the rows, those lost and doubled, and the most of a call's
# length lost. Needs the FUSE device and the right to mount (root).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TALLICOR_BUILD_DIR:-$here/build}
test=$build/tests/monitor/test_powercut
[ -x "$test" ] && [ -x "$build/bundle/tallicor" ] || { echo "build first: tools/build.sh bundle" >&2; exit 2; }

export TALLICOR_BUNDLE_DIR=$build/bundle
export TALLICOR_POWERCUT_CUTS=${1:-220}
export TALLICOR_POWERCUT_REFRESHES=${2:-6}
[ -n "${3:-}" ] && export TALLICOR_POWERCUT_SEED=$3
export QT_QPA_PLATFORM=offscreen
# Qt Test stops a test function after five minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-14400000}
exec "$test" -maxwarnings 0
