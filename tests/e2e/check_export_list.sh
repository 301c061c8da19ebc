#!/usr/bin/env bash
# Every C entry function the plug-in defines (the unmangled functions of its
# exports object) is on the export list, and every name on the list is one
# of them: a name left off the list would build a library without it.
#   check_export_list.sh NM ARCHIVE OBJECT-NAME NAMES-FILE [PREFIX]
# PREFIX: what the platform puts before a C name ("_" on 32-bit Windows).
set -euo pipefail
nm_tool="$1"
archive="$2"
object="$3"
names_file="$4"
prefix="${5:-}"
# "archive:member: value T name" for the member's defined text symbols.
defined=$("$nm_tool" -A --defined-only "$archive" 2>/dev/null |
          awk -v member="$object" '{ split($1, p, ":"); if (p[2] == member && $(NF-1) == "T") print $NF }' |
          { grep -v "^${prefix}_Z" || true; } | sed "s/^${prefix}//" | sort -u)
[ -n "$defined" ] || { echo "no C functions defined in $object of $archive"; exit 1; }
listed=$(grep -v '^[[:space:]]*$' "$names_file" | sort -u)
status=0
while read -r name; do
  grep -qxF -- "$name" <<<"$listed" || { echo "defined but not on the export list: $name"; status=1; }
done <<<"$defined"
while read -r name; do
  grep -qxF -- "$name" <<<"$defined" || { echo "on the export list but not defined: $name"; status=1; }
done <<<"$listed"
[ $status = 0 ] && echo "export list: $(wc -l <<<"$listed") C entry functions, all defined and listed"
exit $status
