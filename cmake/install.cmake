# Install rules: the four programs, the library when it is built as a shared one, the manual
# pages, and the sample description that the pages' examples run against. `make install`
# runs them with PREFIX and DESTDIR; CMake lists every installed file in
# install_manifest.txt of the build, which `make uninstall` reads.
include(GNUInstallDirs)

set(zel_tools)
foreach(tool zelinfo zeldump zelload zelfold)
  if(TARGET ${tool})
    list(APPEND zel_tools ${tool})
  endif()
endforeach()
if(zel_tools)
  install(TARGETS ${zel_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

get_target_property(zellib_type zellib TYPE)
if(zellib_type STREQUAL "SHARED_LIBRARY")
  install(TARGETS zellib LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # the installed programs find the installed library next to their own folder
  if(zel_tools)
    set_target_properties(${zel_tools} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/man/zelinfo.1 ${PROJECT_SOURCE_DIR}/man/zeldump.1
              ${PROJECT_SOURCE_DIR}/man/zelload.1 ${PROJECT_SOURCE_DIR}/man/zelfold.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/zel.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/demo.cdl DESTINATION ${CMAKE_INSTALL_DOCDIR})
