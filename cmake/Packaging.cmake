# What `cmake --install` puts where, and the packages cpack makes of it.
#
# Linux and other POSIX systems get the usual tree under the prefix: the programs in bin, a manual
# page each in share/man/man1, README.md, LICENSE and vxbg-format.md in share/doc/kel-unpack, and
# bash completion in share/bash-completion/completions; cpack makes a .deb (package kel-unpack)
# and a .tar.gz of it. A Windows build installs its .exe files, README.md and LICENSE.txt side by
# side, and cpack makes a .zip of them.
include(GNUInstallDirs)
# The documentation directory is named after the package, kel-unpack, not the project.
set(KEL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kel-unpack)

set(KEL_PROGRAMS kel_unpack kel_pack)
# kel_codec is not part of the Windows builds yet.
if(TARGET kel_codec)
  list(APPEND KEL_PROGRAMS kel_codec)
endif()

if(WIN32)
  install(TARGETS ${KEL_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS ${KEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN LISTS KEL_PROGRAMS)
    install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES README.md LICENSE docs/vxbg-format.md DESTINATION ${KEL_DOCDIR})
  foreach(program IN ITEMS kel_pack kel_codec)
    if(TARGET ${program})
      install(FILES completions/${program}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
    endif()
  endforeach()
endif()

set(CPACK_PACKAGE_NAME kel-unpack) # Debian package names take no underscore
set(CPACK_PACKAGE_VENDOR "The kel_unpack authors")
set(CPACK_PACKAGE_CONTACT "The kel_unpack authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract, create and list VXBG resource archives")
# The long description, in lines of Debian's width (CPack indents them in the control file).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "kel_unpack extracts the members of VXBG resource archives whose names match"
       "its masks, and refuses names that would write outside the current directory."
       "kel_pack creates such archives from files and directories, and lists and"
       "checks what an archive holds. kel_codec encodes and decodes the packed"
       "stream format of the programs' messages."
       "The programs are linked statically and need no other package.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # CPack's own guess says win32 for every build that is not made by MSVC.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Depends: the programs are static. CPack asks dpkg for the architecture, which is the build
# machine's; a 32-bit x86 build is i386 on any x86 machine.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

include(CPack)
