# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model), tests
# run under Wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vavi_mingw x86_64-w64-mingw32)
# The -posix compilers: std::thread and std::mutex need winpthreads; the -win32 ones
# of this release have neither.
set(CMAKE_C_COMPILER ${_vavi_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vavi_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vavi_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_vavi_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthreads linked in, so each .exe needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every test program runs under Wine in a prefix of its own inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
