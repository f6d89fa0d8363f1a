#!/bin/sh
# exports.sh LIBRARY: the library exports the six functions and nothing else.
set -eu
lib="$1"
case "$lib" in
  *.dll) names=$(x86_64-w64-mingw32-objdump -p "$lib" |
           sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/{/^[[:space:]]*\[ *[0-9]/s/^.*\] //p}') ;;
  *) names=$(nm -D --defined-only "$lib" | awk '{print $3}') ;;
esac
got=$(printf '%s\n' $names | sort)
want=$(printf '%s\n' GetVersionNumber c_APECompress_AddData c_APECompress_Create \
  c_APECompress_Destroy c_APECompress_Finish c_APECompress_Start | sort)
if [ "$got" != "$want" ]; then
  echo "exports of $lib:"; echo "$got"; echo "expected:"; echo "$want"
  exit 1
fi
