#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what clang-format makes
# of it with the committed .clang-format files (vdrive/ and its tests have
# their own). The generated game table is left out.
#
#   scripts/check-format.sh            (from anywhere in the tree)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format missing" >&2; exit 2; }
bad=0
while IFS= read -r f; do
    if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (clang-format -i $f)"
        bad=1
    fi
done < <(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^disc/game_table\.inc$')
[ "$bad" = 0 ] && echo "check-format: every file as clang-format writes it"
exit "$bad"
