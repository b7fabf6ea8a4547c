# Every install rule. Components: the default one is what any install gets;
# "license" is the licence text, which a .deb leaves to its copyright file.
# What only the .deb carries is in packaging.cmake.
include(GNUInstallDirs)

if(WIN32)
  # What a Windows user expects in a folder: the program and two texts.
  install(TARGETS hello RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION . RENAME README.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT license)
  return()
endif()

install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/hello.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
