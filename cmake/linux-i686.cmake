# Linux x86 (32-bit) with Debian's i686-linux-gnu cross compilers. The programs and tests run under
# qemu-user (qemu-i386-static), which starts 32-bit programs on a kernel that cannot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# Every executable, test programs included, is linked statically, so the emulator needs no 32-bit
# loader or libraries on this machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without it the tests cannot run: tests/CMakeLists.txt then stops the configuration.
find_program(KEL_I386_EMULATOR NAMES qemu-i386-static qemu-i386
             DOC "User-mode emulator that runs the 32-bit programs")
if(KEL_I386_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_I386_EMULATOR})
endif()

# OpenSSL's libcrypto (kel_pack's SHA-256) from Debian's i386 package, libssl-dev:i386, which
# installs beside the host's: the cross compiler finds its headers after its own
# (/usr/include/i386-linux-gnu, then /usr/include), and the static library is named here, since
# the search above is kept to the cross compiler's own root.
set(OPENSSL_INCLUDE_DIR /usr/include CACHE PATH "OpenSSL's headers (libssl-dev:i386)")
set(OPENSSL_CRYPTO_LIBRARY /usr/lib/i386-linux-gnu/libcrypto.a
    CACHE FILEPATH "The i386 libcrypto (libssl-dev:i386)")

# libfuse 3 (kel_pack mount) from Debian's i386 package, libfuse3-dev:i386, found the same way.
set(KEL_FUSE_INCLUDE_DIR /usr/include/fuse3 CACHE PATH "libfuse 3's headers (libfuse3-dev:i386)")
set(KEL_FUSE_LIBRARY /usr/lib/i386-linux-gnu/libfuse3.a
    CACHE FILEPATH "The i386 libfuse 3 (libfuse3-dev:i386)")
