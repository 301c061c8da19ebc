#!/usr/bin/env bash
# The Linux library exports the station's entry points and the serial-port
# class with C linkage where the station expects it, and nothing else of ours.
set -euo pipefail
lib="$1"
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
status=0
for name in ComPortOpen ComPortClose ComPortOpen_Ex ComPortClose_Ex AT_CMD AT_CMD_Ex AT_Parse \
            ComPortSetDevice OperatorSetHandler _ZN11CSerialPort4OpenEijNS_6ParityEhNS_8StopBitsENS_11FlowControlEi \
            _ZN11CSerialPort5CloseEv _ZN11CSerialPort16classCSerialPortE _ZTV11CSerialPort \
            _ZNK11CSerialPort15GetRuntimeClassEv _ZN11CSerialPort13_GetBaseClassEv; do
  if ! grep -qx "$name" <<<"$syms"; then echo "missing export: $name"; status=1; fi
done
# Everything exported is a C entry point or belongs to the exported classes.
unexpected=$(grep -vxE 'AT_[A-Za-z_]+|ComPort[A-Za-z_]+|OperatorSetHandler|_Z[A-Z]*[0-9]+(CSerialPort|CObject|CRuntimeClass).*' <<<"$syms" || true)
if [ -n "$unexpected" ]; then echo "unexpected exports:"; echo "$unexpected"; status=1; fi
[ $status = 0 ] && echo "exports: $(wc -l <<<"$syms") symbols, all expected"
exit $status
