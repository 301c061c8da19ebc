# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
# Test programs run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZV_MINGW_TRIPLE i686-w64-mingw32)

# The -posix compilers, named explicitly: Debian ships GCC 12 for MinGW in two
# thread models and its default alternative is -win32, whose libstdc++ has no
# std::thread, std::mutex or std::condition_variable. The posix model has them,
# on top of winpthread, which the link flags below put into every binary.
set(CMAKE_C_COMPILER   ${ZV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZV_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only; build tools (tclsh,
# iconv, python3) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Neither Wine nor a test station has libgcc_s_dw2-1.dll, libstdc++-6.dll or
# libwinpthread-1.dll, so every executable and DLL carries its own copy of the
# runtime. -static makes the driver take the static libgcc, libstdc++ and
# winpthread (the posix model always adds -lpthread); the Windows system DLLs
# stay dynamic, as their import libraries are archives too. Each DLL thus has
# its own C++ runtime: no exception may cross a DLL boundary, and none does.
# A DLL that marks nothing dllexport would export every symbol, the runtime's
# pthread_* and _Unwind_* among them; --exclude-libs keeps static libraries'
# symbols out of that (dllexport and .def files still export them).
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL")

# CTest (and try_run) start the test programs through Wine.
get_filename_component(_zv_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_zv_repo}/scripts/wine-run")
unset(_zv_repo)
