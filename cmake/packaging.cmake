# What `cmake --install` puts beside the tool for its packages: the README in
# share/doc/prefacer/. scripts/package makes the release files from it.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/README.md")
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The version lives in project() alone: the top entries of CHANGELOG.md
# (`## 1.0.0 (DATE)`) and debian/changelog (`prefacer (1.0.0) ...`, a
# native package) must name it, or the configure stops.
function(prefacer_check_changelog file line_regex)
  set(path "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  if(NOT EXISTS "${path}")
    return()
  endif()
  file(STRINGS "${path}" top REGEX "${line_regex}" LIMIT_COUNT 1)
  string(REGEX REPLACE "${line_regex}" "\\1" version "${top}")
  if(NOT version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file}'s top entry names version '${version}', project() ${PROJECT_VERSION}")
  endif()
endfunction()
prefacer_check_changelog(CHANGELOG.md "^## ([^ ]*) \\([0-9-]*\\)$")
prefacer_check_changelog(debian/changelog "^prefacer \\(([^ )]*)\\) .*$")
