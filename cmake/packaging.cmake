# What `cmake --install` puts beside the tool for its packages: the README in
# share/doc/prefacer/. scripts/package makes the release files from it.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/README.md")
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
