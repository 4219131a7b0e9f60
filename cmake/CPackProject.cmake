# Read by cpack once for each package it makes (CPACK_PROJECT_CONFIG_FILE in cmake/Packaging.cmake).
# The .deb's installation also puts the lintian overrides in place.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_CUSTOM_INSTALL_VARIABLES KEL_DEBIAN_PACKAGE=ON)
endif()
