# What `cmake --install` puts in place: the three programs, the shared library with its header,
# CMake package and pkg-config file, the bundled sample, the Python module and the man pages;
# and the Debian package that scripts/package makes of it (CPack).
include(CMakePackageConfigHelpers)

install(TARGETS strokecut strokecut-batch strokecut-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS strokecut_shared EXPORT strokecutTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/strokecut/include/strokecut/strokecut.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/strokecut)

set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/strokecut)
install(EXPORT strokecutTargets NAMESPACE strokecut:: DESTINATION ${cmake_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/strokecutConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/strokecutConfig.cmake
                              INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/strokecutConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/strokecutConfig.cmake
              ${PROJECT_BINARY_DIR}/strokecutConfigVersion.cmake
        DESTINATION ${cmake_package_dir})

# The pkg-config file names the prefix installed to, which `cmake --install --prefix` may change,
# so it is written at install time.
configure_file(${PROJECT_SOURCE_DIR}/cmake/strokecut.pc.in ${PROJECT_BINARY_DIR}/strokecut.pc.in
               @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/strokecut.pc.in\" text)
  string(REPLACE \"prefix=${CMAKE_INSTALL_PREFIX}\" \"prefix=\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
  set(pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  message(STATUS \"Installing: \${pc_dir}/strokecut.pc\")
  file(WRITE \"\${pc_dir}/strokecut.pc\" \"\${text}\")")

install(FILES ${STROKECUT_SAMPLE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/strokecut)

if(TARGET strokecut_python)
  set(STROKECUT_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
      "where the Python module is installed, under the prefix (Debian's system python3 path)")
  install(TARGETS strokecut_python LIBRARY DESTINATION ${STROKECUT_PYTHON_INSTALL_DIR})
  install(FILES ${STROKECUT_PYTHON_DIR}/strokecut.pyi DESTINATION ${STROKECUT_PYTHON_INSTALL_DIR})
endif()

# A man page per program from its --help (help2man), when help2man is there.
find_program(STROKECUT_HELP2MAN help2man)
if(STROKECUT_HELP2MAN)
  set(man_pages)
  foreach(program strokecut strokecut-batch strokecut-web)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${STROKECUT_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(strokecut_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME strokecut)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cut an object out of a colour photograph with graph cuts, from seed strokes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "strokecut segments a photograph into an object and its background from foreground and
background strokes, with three graph-cut methods (single-scale, coarse-to-fine and refined).
It ships a window program (strokecut), a batch tool for one photo or many (strokecut-batch),
a browser editor served on this machine (strokecut-web), a C++ library with its CMake and
pkg-config files, and a Python module for the system python3 (import strokecut).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "strokecut developers <strokecut@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module also needs numpy at run time, which no binary names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libopencv-dev")
include(CPack)
