#!/usr/bin/env bash
# The Wine prefixes that scripts/wine-prefix.sh makes from its template by
# hard links: what a program writes in one, its registry among it, reaches
# neither the template nor another prefix, and a prefix stays its own after
# Wine has saved it; a ready prefix is kept, one made for another Wine is
# made again; and `own` passes its command's exit code on and leaves no
# prefix behind, also when the command fails.
#   check_wine_prefix.sh WORK_FOLDER
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
make=$root/scripts/wine-prefix.sh
work=$(realpath -m "$1")
template=$root/build/wineprefix-template
problems=0
problem() {
  echo "FAILED: $*"
  problems=$((problems + 1))
}
export WINEDEBUG=-all WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() { "$make" remove "$work"; }
trap cleanup EXIT
"$make" remove "$work"

"$make" x86 "$work/a" && "$make" x86 "$work/b" || { echo "FAILED: no prefixes made"; exit 1; }
# Every file of the template, with its inode, size and time of its last
# write: a write through a link changes that time. (Not the time of change,
# which a new link to the file, another prefix made meanwhile, changes too.)
snapshot() { (cd "$template" && find . -type f -printf '%p %i %s %T@\n' | sort); }
before=$(snapshot)
[ "$(stat -c %i "$work/a/drive_c/windows/system32/kernel32.dll")" = \
  "$(stat -c %i "$template/drive_c/windows/system32/kernel32.dll")" ] ||
  problem "the prefix's system DLLs are not links to the template's"

key='HKCU\Software\SigTestPrefixCheck'
machine_key='HKLM\Software\SigTestPrefixCheck'
(
  export WINEPREFIX=$work/a
  wine reg add "$key" /v value /d a /f &&
    wine reg add "$machine_key" /v value /d a /f &&
    wine cmd /c 'echo a> C:\windows\win.ini' &&
    wine cmd /c 'echo a> C:\prefix-check.txt'
  wineserver -k
  wineserver -w
) >/dev/null 2>&1 || problem "could not write in the first prefix"

[ "$(snapshot)" = "$before" ] || {
  problem "writing in a prefix changed the template:"
  diff <(echo "$before") <(snapshot) | head -10
}
for file in system.reg user.reg drive_c/windows/win.ini; do
  links=$(stat -c %h "$work/a/$file")
  [ "$links" = 1 ] || problem "$file of the prefix written in has $links links"
done
for prefix in a b; do
  found=$(WINEPREFIX=$work/$prefix wine reg query "$key" /v value 2>/dev/null | tr -d '\r')
  found_machine=$(WINEPREFIX=$work/$prefix wine reg query "$machine_key" /v value 2>/dev/null |
                  tr -d '\r')
  WINEPREFIX=$work/$prefix wineserver -w
  if [ "$prefix" = a ]; then
    [[ "$found" == *"REG_SZ    a"* && "$found_machine" == *"REG_SZ    a"* ]] ||
      problem "the prefix written in lost what was written: $found $found_machine"
  elif [[ "$found$found_machine" == *REG_SZ* ]]; then
    problem "another prefix holds what the first one's programs wrote: $found $found_machine"
  fi
done
[ ! -e "$work/b/drive_c/prefix-check.txt" ] && [ ! -e "$template/drive_c/prefix-check.txt" ] ||
  problem "a file written in one prefix is in another"

# Kept while ready; made again for another Wine.
inode=$(stat -c %i "$work/a")
"$make" x86 "$work/a"
[ "$(stat -c %i "$work/a")" = "$inode" ] || problem "a ready prefix was made again"
echo "x86 another Wine" >"$work/b/.sigtest-ready.new" && mv "$work/b/.sigtest-ready.new" "$work/b/.sigtest-ready"
"$make" x86 "$work/b"
cmp -s "$work/b/.sigtest-ready" "$template/.sigtest-ready" ||
  problem "a prefix made for another Wine was not made again"

# own: the command's exit code, and nothing left, after a failure too.
"$make" own "$work/own" bash -c '"$0" x86 "$SIGTEST_WINEPREFIX" && exit 3' "$make"
status=$?
[ "$status" = 3 ] || problem "own ended with $status, not its command's 3"
[ ! -e "$work/own" ] || problem "own left $work/own behind"

[ "$problems" = 0 ] && echo "the prefixes made from the template are each their own"
exit $((problems > 0))
