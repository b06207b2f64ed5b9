# What `cmake --install` puts where, and the packages CPack makes of it:
# on Linux a .deb (cpack -G DEB) that lintian passes; the Windows zip is made
# by scripts/build-windows.sh. The dialog, its desktop entry and its icons are
# installed by app/CMakeLists.txt; the files in packaging/ from here.
include(GNUInstallDirs)

install(TARGETS karve-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  # Debian keeps manual pages and changelogs compressed; -n leaves the name
  # and date out, so the same text gives the same bytes.
  find_program(KARVE_GZIP gzip REQUIRED)
  set(karve_docs)
  function(karve_gzip source output destination)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
      COMMAND ${KARVE_GZIP} -9nc ${source} > ${output}
      DEPENDS ${source}
      VERBATIM)
    install(FILES ${output} DESTINATION ${destination})
    set(karve_docs ${karve_docs} ${output} PARENT_SCOPE)
  endfunction()

  set(karve_pages karve-cli.1)
  if(TARGET Karve)
    list(APPEND karve_pages Karve.1)
  endif()
  foreach(page ${karve_pages})
    karve_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/doc/${page}.gz
               ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()

  # The package is Karve's own build of itself, a native package: its version
  # is the project's, with no Debian revision, and its changelog, in Debian's
  # format, is changelog.gz. The latest entry must be for this version.
  set(karve_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${karve_changelog})
  file(STRINGS ${karve_changelog} karve_changelog_top LIMIT_COUNT 1)
  string(FIND "${karve_changelog_top}" "karve (${PROJECT_VERSION}) " karve_changelog_at)
  if(NOT karve_changelog_at EQUAL 0)
    message(FATAL_ERROR "packaging/changelog: the latest entry is not for ${PROJECT_VERSION} "
                        "(\"${karve_changelog_top}\"); add one")
  endif()

  # Debian's documentation folder is named after the package, in lower case.
  set(karve_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/karve)
  karve_gzip(${karve_changelog} ${CMAKE_BINARY_DIR}/doc/changelog.gz ${karve_doc_dir})
  install(FILES packaging/copyright DESTINATION ${karve_doc_dir})
  add_custom_target(karve_docs ALL DEPENDS ${karve_docs})

  # Index files as a type of their own, which the desktop entry opens.
  install(FILES packaging/karve-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME karve.xml)
  install(FILES packaging/karve-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME karve-cli)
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
set(CPACK_PACKAGE_CONTACT "Karve developers <karve@karve.example.org>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (libc, libstdc++, Qt 6) as dpkg-shlibdeps finds them
# in the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

include(CPack)
