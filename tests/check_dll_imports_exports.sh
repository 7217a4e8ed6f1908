#!/usr/bin/env bash
# Fails unless the DLL exports exactly the three JNI names, undecorated, and
# imports from system DLLs only. OBJDUMP is GNU objdump or llvm-objdump.
#   check_dll_imports_exports.sh OBJDUMP DLL
set -euo pipefail
objdump=$1
dll=$2
dump=$("$objdump" -p "$dll")

expected_exports=$(sed -n 's/^[^#][^ ]* \([^ ]*\) .*/\1/p' "$(dirname "$0")/exports.txt" | sort)
if grep -q '^\[Ordinal/Name Pointer\] Table' <<<"$dump"; then  # GNU objdump
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
else  # llvm-objdump: "Ordinal RVA Name" rows under "Export Table:"
  exports=$(sed -n '/^Export Table:/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*[0-9][0-9]*[[:space:]]*0x[0-9a-f]*[[:space:]]*//p' | sort)
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr '[:lower:]' '[:upper:]' | sort -u)

status=0
if [ "$exports" != "$expected_exports" ]; then
  echo "exports differ from the three JNI names:"; echo "$exports"; status=1
fi
while read -r name; do
  case "$name" in
    KERNEL32.DLL|USER32.DLL|ADVAPI32.DLL|MSVCRT.DLL) ;;
    *) echo "imports a non-system DLL: $name"; status=1 ;;
  esac
done <<<"$imports"
[ "$status" -eq 0 ] && echo "$(basename "$dll"): exports $(wc -l <<<"$exports") JNI names; imports $(tr '\n' ' ' <<<"$imports")"
exit "$status"
