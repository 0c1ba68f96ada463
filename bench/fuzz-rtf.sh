#!/usr/bin/env bash
# Fuzzes the RTF reader: bench/fuzz-rtf.sh [SECONDS] (default 60). See bench/fuzz.sh.
exec "$(dirname "${BASH_SOURCE[0]}")/fuzz.sh" rtf "$@"
