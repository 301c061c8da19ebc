# Warnings on and fatal for our own code; third-party code is built without.
function(zv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()

# The plug-in's texts are GBK, as the station expects; sources stay UTF-8.
# clang stores narrow literals as UTF-8 only; its one use here, the fuzz
# build, checks parsers, whose results do not depend on the message texts.
function(zv_gbk_texts target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
endfunction()
