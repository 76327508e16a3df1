# cmake --install (and make install PREFIX=...): the usual prefix layout. The tool finds its
# data in ../share/orvik-ras from bin/, as it finds it in the build tree.
include(GNUInstallDirs)
set(ORVIK_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/orvik-ras)
install(TARGETS orvik-ras RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(ORVIK_BUILD_EFI)
  install(FILES ${ORVIK_EFI} ${CMAKE_BINARY_DIR}/orvik-ras.map DESTINATION ${ORVIK_INSTALL_DATA_DIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platforms/ DESTINATION ${ORVIK_INSTALL_DATA_DIR}/platforms)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/scenarios/ DESTINATION ${ORVIK_INSTALL_DATA_DIR}/scenarios OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${ORVIK_DOCS_DIR}/orvik-ras.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVIK_DOCS_DIR}/orvik-ras.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME orvik-ras)

# cpack -G DEB (make package): the same layout under /usr. The tool links only the C and C++
# runtimes (the JSON and command-line libraries are header-only); dpkg-shlibdeps names them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvik-ras)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "orvik-ras maintainers <orvik-ras@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "man-db, bash-completion")
set(CPACK_STRIP_FILES ON)
include(CPack)
