# What `cmake --install` puts where, and the packages CPack makes of it:
# on Linux a .deb (cpack -G DEB); the Windows zip is made by
# scripts/build-windows.sh. The dialog, its desktop entry and its icons are
# installed by app/CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS karve-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # Debian keeps manual pages compressed; -n leaves the date out, so the same
  # page gives the same bytes.
  find_program(KARVE_GZIP gzip REQUIRED)
  set(karve_man_page ${CMAKE_BINARY_DIR}/man/karve-cli.1.gz)
  add_custom_command(OUTPUT ${karve_man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KARVE_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/karve-cli.1 > ${karve_man_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/karve-cli.1
    VERBATIM)
  add_custom_target(karve_man_page ALL DEPENDS ${karve_man_page})
  install(FILES ${karve_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME karve)
set(CPACK_PACKAGE_VENDOR "Karve")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a file into numbered parts and join them back")
set(CPACK_PACKAGE_DESCRIPTION
  "Karve splits one file into numbered part files of a chosen block size plus\n"
  "an index file, and joins the parts back bit for bit. It comes as a dialog\n"
  "window (Karve) and a command-line tool (karve-cli) that can also verify the\n"
  "parts against the checksums in the index.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Karve developers <karve@localhost>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (libc, libstdc++, Qt 6) as dpkg-shlibdeps finds them
# in the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

include(CPack)
