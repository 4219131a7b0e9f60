# The programs a cross build runs on the build machine, made by a build of this same tree for the
# build machine in <build>/host: make_packed_messages, which writes the packed message image at
# build time, and e2e_tests and pack_tests, which run the cross-built kel_unpack and kel_pack
# (under Wine) as a user would.
#
# Defines the target kel_host_tools and sets KEL_PACK_MESSAGES_TOOL, KEL_HOST_E2E_TESTS and
# KEL_HOST_PACK_TESTS to the host executables. A KEL_PACK_MESSAGES_TOOL given on the command line is used as it is.
include(ExternalProject)

set(KEL_HOST_BUILD_DIR "${CMAKE_BINARY_DIR}/host")
set(host_targets "")
set(host_products "")
if(NOT KEL_PACK_MESSAGES_TOOL)
  set(KEL_PACK_MESSAGES_TOOL "${KEL_HOST_BUILD_DIR}/tools/make_packed_messages")
  list(APPEND host_targets make_packed_messages)
  list(APPEND host_products "${KEL_PACK_MESSAGES_TOOL}")
endif()
set(KEL_HOST_E2E_TESTS "")
set(KEL_HOST_PACK_TESTS "")
if(KEL_BUILD_TESTS)
  set(KEL_HOST_E2E_TESTS "${KEL_HOST_BUILD_DIR}/tests/e2e_tests")
  set(KEL_HOST_PACK_TESTS "${KEL_HOST_BUILD_DIR}/tests/pack_tests")
  list(APPEND host_targets e2e_tests pack_tests)
  list(APPEND host_products "${KEL_HOST_E2E_TESTS}" "${KEL_HOST_PACK_TESTS}")
endif()

if(host_targets)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    # $(MAKE) joins the jobs of the make that runs this build.
    set(build_command "$(MAKE)" ${host_targets})
  else()
    set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${host_targets})
  endif()
  # The host compiler is the build machine's default: the toolchain file is not passed on.
  ExternalProject_Add(kel_host_tools
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${KEL_HOST_BUILD_DIR}"
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DKEL_WARNINGS_AS_ERRORS=${KEL_WARNINGS_AS_ERRORS}
      -DKEL_BUILD_TESTS=${KEL_BUILD_TESTS}
    BUILD_COMMAND ${build_command}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_products}
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
else()
  add_custom_target(kel_host_tools)
endif()
