#!/usr/bin/env bash
# Gives apt the source packages of the machine's own Debian archive, so that
# `apt-get source lame minizip` works (the Windows builds of LAME's encoder
# DLL and of minizip are made from Debian's sources). The deb-src stanzas
# mirror the existing deb ones: same archive, suites, components and key.
# Run as root; does nothing when deb-src entries are already there.
set -euo pipefail
list=/etc/apt/sources.list.d/debian.sources
out=/etc/apt/sources.list.d/quillon-deb-src.sources

have_src() {
  grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

if have_src; then
  exit 0
fi
if [ ! -f "$list" ]; then
  echo "add-deb-src.sh: $list not found; add a deb-src entry for Debian 12 by hand" >&2
  exit 1
fi
# Each stanza (blank-line separated) whose Types line names deb is copied with
# Types: deb-src.
awk 'BEGIN { RS = ""; ORS = "\n\n" }
     /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
       sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
     }' "$list" >"$out.tmp"
if [ ! -s "$out.tmp" ]; then
  rm -f "$out.tmp"
  echo "add-deb-src.sh: no deb stanza in $list" >&2
  exit 1
fi
mv "$out.tmp" "$out"
env DEBIAN_FRONTEND=noninteractive apt-get update -qq
