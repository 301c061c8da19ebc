# Writes the file IN as a C++ byte array (zvreport::kChartJs) into OUT.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\nnamespace zvreport {\n"
  "extern const unsigned char kChartJs[] = {\n${bytes}0x00};\n"
  "extern const std::size_t kChartJsSize = ${size};\n}\n")
