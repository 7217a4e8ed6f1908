#!/usr/bin/env bash
# Fails if any object or archive member given holds code that a runtime's
# start-up would run: constructors or destructors of globals (.ctors, .dtors,
# .CRT$X*, .init_array) or thread-local data (.tls). The ARM64 DLL links no
# runtime, so nothing would run them: a global that needs one would be used
# unmade.
#   check_no_constructors.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift
found=$("$objdump" -h "$@" | awk '
  /file format/ { file = $1 }
  $2 ~ /^(\.ctors|\.dtors|\.CRT\$X|\.init_array|\.fini_array|\.tls)/ { print "  " file " " $2 }')
if [ -n "$found" ]; then
  echo "code that only a runtime would run:"
  echo "$found"
  exit 1
fi
echo "no constructors, destructors or thread-local data in $# file(s)"
