# Install rules: the four programs and zelfold-mpi when it is built (the library is static,
# linked into each), the manual
# pages, and the sample description that the pages' examples run against. `make install`
# runs them with PREFIX and DESTDIR; CMake lists every installed file in
# install_manifest.txt of the build, which `make uninstall` reads.
include(GNUInstallDirs)

install(TARGETS zelinfo zeldump zelload zelfold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zelfold-mpi)
  install(TARGETS zelfold-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/man/zelinfo.1 ${PROJECT_SOURCE_DIR}/man/zeldump.1
              ${PROJECT_SOURCE_DIR}/man/zelload.1 ${PROJECT_SOURCE_DIR}/man/zelfold.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/zel.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/demo.cdl DESTINATION ${CMAKE_INSTALL_DOCDIR})
