#!/usr/bin/env bash
# A DLL that carries its C and C++ runtimes needs nothing beside it but
# Windows' own DLLs and the ones named here.
#   check_win_imports.sh DLL [ALLOWED.dll ...]
set -euo pipefail
dll="$1"
shift
allowed=" KERNEL32.dll msvcrt.dll USER32.dll GDI32.dll ole32.dll oleaut32.dll $* "
status=0
while read -r name; do
  # Windows' DLL names are not case-sensitive (OLEAUT32.dll is oleaut32.dll).
  case "${allowed,,}" in *" ${name,,} "*) ;; *) echo "$dll imports $name"; status=1 ;; esac
done < <(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print $3}')
[ $status = 0 ] && echo "imports of $(basename "$dll"): only system DLLs${*:+ and $*}"
exit $status
