// The library is the core archive linked whole; see library.cmake.
