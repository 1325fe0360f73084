# Cross-builds linecount for 64-bit ARM Linux with the GNU cross compiler
# (Debian: g++-aarch64-linux-gnu); its programs run here under qemu-aarch64
# (Debian: qemu-user), which CTest and test discovery use as the emulator:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_prefix aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${cross_prefix}-g++ REQUIRED)

# The target's own libraries; a package built for it elsewhere (GoogleTest)
# is named by its <Package>_DIR.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(qemu_aarch64 qemu-aarch64)
if(qemu_aarch64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu_aarch64} -L /usr/${cross_prefix})
endif()
