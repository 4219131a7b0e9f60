# What `cmake --install` puts where, and the packages cpack makes of it.
#
# Linux and other POSIX systems get the usual tree under the prefix: the programs in bin, a manual
# page each in share/man/man1 (compressed, as Debian asks), README.md, vxbg-format.md, the
# changelog and the copyright file in share/doc/kel-unpack, and bash completion in
# share/bash-completion/completions; cpack makes a .deb (package kel-unpack) and a .tar.gz of it.
# The .deb also holds the package's lintian overrides. A Windows build installs its .exe files,
# README.md and LICENSE.txt side by side, and cpack makes a .zip of them.
include(GNUInstallDirs)
# The documentation directory is named after the package, kel-unpack, not the project.
set(KEL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kel-unpack)
# The package's maintainer: the project's address, not a person's.
set(KEL_PACKAGE_CONTACT "kel_unpack maintainers <maintainers@kel-unpack.example>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")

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
  # A stripped program also loses its .comment section, the compilers' names that the C library's
  # static parts bring along.
  if(CMAKE_OBJCOPY)
    foreach(program IN LISTS KEL_PROGRAMS)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()")
    endforeach()
  endif()

  # The manual pages, the changelog (from CHANGELOG.md) and the copyright file (from LICENSE) in
  # the form Debian asks for, made in the build tree: compressed by gzip -9n, which keeps no name
  # or time in the file, so that two builds give the same bytes.
  find_program(KEL_GZIP gzip REQUIRED)
  set(docs ${PROJECT_BINARY_DIR}/package-docs)
  set(made "")
  foreach(program IN LISTS KEL_PROGRAMS)
    add_custom_command(
      OUTPUT ${docs}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${program}.1 ${docs}/${program}.1
      COMMAND ${KEL_GZIP} -9nf ${docs}/${program}.1
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1
      COMMENT "Compressing the manual page of ${program}"
      VERBATIM)
    list(APPEND made ${docs}/${program}.1.gz)
    install(FILES ${docs}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_command(
    OUTPUT ${docs}/changelog.gz ${docs}/copyright
    COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT_DIR=${docs} -DPACKAGE=kel-unpack
            -DCONTACT=${KEL_PACKAGE_CONTACT} -DUPSTREAM=${PROJECT_NAME}
            -P ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake
    COMMAND ${KEL_GZIP} -9nf ${docs}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake
    COMMENT "Writing the changelog and the copyright file"
    VERBATIM)
  list(APPEND made ${docs}/changelog.gz ${docs}/copyright)
  add_custom_target(kel_package_docs ALL DEPENDS ${made})

  install(FILES README.md docs/vxbg-format.md ${docs}/changelog.gz ${docs}/copyright
          DESTINATION ${KEL_DOCDIR})
  foreach(program IN ITEMS kel_pack kel_codec)
    if(TARGET ${program})
      install(FILES completions/${program}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
    endif()
  endforeach()

  # The lintian overrides, in the .deb alone (cmake/CPackProject.cmake asks for them): they mean
  # nothing in a tree under ~/.local.
  if(KEL_STATIC_EXECUTABLES)
    install(CODE "
      if(KEL_DEBIAN_PACKAGE)
        file(INSTALL \"${PROJECT_SOURCE_DIR}/cmake/kel-unpack.lintian-overrides\"
             DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides\"
             RENAME kel-unpack)
      endif()")
  endif()
endif()

set(CPACK_PACKAGE_NAME kel-unpack) # Debian package names take no underscore
set(CPACK_PACKAGE_VENDOR "The kel_unpack authors")
set(CPACK_PACKAGE_CONTACT "${KEL_PACKAGE_CONTACT}")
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
# Settings that differ from one generator to the next, read by cpack for each.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)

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
