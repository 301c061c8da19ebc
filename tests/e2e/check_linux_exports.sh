#!/usr/bin/env bash
# The Linux library exports the station's entry points (the names file the
# build made from the export list) and the serial-port class, and nothing
# else of ours.
#   check_linux_exports.sh LIBRARY NAMES-FILE
set -euo pipefail
lib="$1"
names_file="$2"
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
mapfile -t names < <(grep -v '^[[:space:]]*$' "$names_file")
[ ${#names[@]} -gt 0 ] || { echo "no export names in $names_file"; exit 1; }
status=0
for name in "${names[@]}" _ZN11CSerialPort4OpenEijNS_6ParityEhNS_8StopBitsENS_11FlowControlEi \
            _ZN11CSerialPort5CloseEv _ZN11CSerialPort16classCSerialPortE _ZTV11CSerialPort \
            _ZNK11CSerialPort15GetRuntimeClassEv _ZN11CSerialPort13_GetBaseClassEv; do
  if ! grep -qx -- "$name" <<<"$syms"; then echo "missing export: $name"; status=1; fi
done
# Everything else exported belongs to the exported classes.
unexpected=$(grep -vxF -f "$names_file" <<<"$syms" |
             grep -vxE '_Z[A-Z]*[0-9]+(CSerialPort|CObject|CRuntimeClass).*' || true)
if [ -n "$unexpected" ]; then echo "unexpected exports:"; echo "$unexpected"; status=1; fi
[ $status = 0 ] && echo "exports: $(wc -l <<<"$syms") symbols, all expected"
exit $status
