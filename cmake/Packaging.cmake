# What `cmake --install` puts where, and the packages cpack makes of it.
#
# Linux and other POSIX systems get the usual tree under the prefix: the programs in bin, a manual
# page each in share/man/man1 (compressed, as Debian asks), README.md, vxbg-format.md, the
# changelog and the copyright file in share/doc/kel-unpack, and bash completion in
# share/bash-completion/completions; cpack makes a .deb (package kel-unpack) and a .tar.gz of it.
# The .deb also holds the package's lintian overrides. A Windows build installs its .exe files,
# each program's manual page as HTML, README.md, vxbg-format.md, CHANGELOG.md and LICENSE.txt side
# by side, and cpack makes a .zip of them.
#
# The Markdown documents are installed as cmake/InstalledMarkdown.cmake writes them: a link to a
# file that is installed too leads to the installed file, and a link to one that is not (the
# documents on building and working on the code) becomes plain text, so that no link of an
# installed document leads nowhere.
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

# The documents made in the build tree, and the target that makes them.
set(docs ${PROJECT_BINARY_DIR}/package-docs)
set(made "")

# Writes the installed form of the Markdown document `document` of the source tree as
# ${docs}/`name`. `links` pairs each file of the source tree that is installed beside it with
# the installed file's name ("CHANGELOG.md=changelog.gz").
function(kel_installed_markdown document name links)
  string(JOIN "|" links ${links})
  add_custom_command(
    OUTPUT ${docs}/${name}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DDOCUMENT=${document}
            -DOUTPUT=${docs}/${name} -DLINKS=${links}
            -P ${PROJECT_SOURCE_DIR}/cmake/InstalledMarkdown.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${document} ${PROJECT_SOURCE_DIR}/cmake/InstalledMarkdown.cmake
    COMMENT "Writing the installed form of ${document}"
    VERBATIM)
  set(made ${made} ${docs}/${name} PARENT_SCOPE)
endfunction()

if(WIN32)
  install(TARGETS ${KEL_PROGRAMS} RUNTIME DESTINATION .)
  set(links README.md=README.md docs/vxbg-format.md=vxbg-format.md CHANGELOG.md=CHANGELOG.md
            LICENSE=LICENSE.txt)

  # Windows has no man: each manual page goes into the .zip as HTML, rendered by mandoc, which
  # a browser shows with its options in bold and its references to the other pages as links. A
  # reference to a page of another program leads to Debian's copy of that page on the web.
  find_program(KEL_MANDOC mandoc)
  if(KEL_MANDOC)
    foreach(program IN LISTS KEL_PROGRAMS)
      add_custom_command(
        OUTPUT ${docs}/${program}.html
        COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
        # mandoc links a page as the first form where man/NAME.SECTION exists, else as the second.
        COMMAND ${KEL_MANDOC} -Thtml "-Oman=%N.html;https://manpages.debian.org/%N.%S"
                ${program}.1 > ${docs}/${program}.html
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/man
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1
        COMMENT "Rendering the manual page of ${program} as HTML"
        VERBATIM)
      list(APPEND made ${docs}/${program}.html)
      list(APPEND links man/${program}.1=${program}.html)
      install(FILES ${docs}/${program}.html DESTINATION .)
    endforeach()
  else()
    message(WARNING "mandoc was not found: the Windows package will hold no manual pages, and "
                    "its README will name them without a link. Install mandoc for them.")
  endif()

  kel_installed_markdown(README.md README.md "${links}")
  kel_installed_markdown(docs/vxbg-format.md vxbg-format.md "${links}")
  kel_installed_markdown(CHANGELOG.md CHANGELOG.md "${links}")
  install(FILES ${docs}/README.md ${docs}/vxbg-format.md ${docs}/CHANGELOG.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  add_custom_target(kel_package_docs ALL DEPENDS ${made})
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
  # The manual pages are read with man here: the README names them without a link.
  set(links README.md=README.md docs/vxbg-format.md=vxbg-format.md CHANGELOG.md=changelog.gz
            LICENSE=copyright)
  kel_installed_markdown(README.md README.md "${links}")
  kel_installed_markdown(docs/vxbg-format.md vxbg-format.md "${links}")
  add_custom_target(kel_package_docs ALL DEPENDS ${made})

  install(FILES ${docs}/README.md ${docs}/vxbg-format.md ${docs}/changelog.gz ${docs}/copyright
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
       "kel_pack mount shows an archive as a read-only folder (FUSE)."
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
# No Depends: the programs are static. kel_pack mount, run by a user other than root, mounts and
# unmounts through fusermount3, which fuse3 brings: recommended, as nothing else needs it. CPack
# asks dpkg for the architecture, which is the build machine's; a 32-bit x86 build is i386 on any
# x86 machine.
if(KEL_MOUNT)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fuse3)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

include(CPack)
