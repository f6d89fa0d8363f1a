#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over the programs' sources
# (not the tests), with the compile commands of a build folder configured by
# CMake (which writes compile_commands.json). Fails on any finding: the
# committed .clang-tidy makes every warning an error.
#
#   scripts/check-tidy.sh BUILD-DIR [JOBS]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
jobs="${2:-$(nproc)}"
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: no $build/compile_commands.json" >&2; exit 2; }
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14) ||
    { echo "check-tidy: run-clang-tidy missing (Debian: clang-tidy)" >&2; exit 2; }
"$tidy" -p "$build" -j "$jobs" -quiet \
    "^$top/(apecodec|conlib|descriptors|device|disc|encoders|ripper|tools|vdrive)/"
