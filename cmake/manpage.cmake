# The manual page: doc/prefacer.1 with the project's version and a date that
# comes from the sources, never from the clock, so that a build repeats.
# The date is SOURCE_DATE_EPOCH when set, else that of the last commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the current time.
  string(TIMESTAMP MANPAGE_DATE "%Y-%m-%d" UTC)
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      # Only commits of this tree, not of a repository it may be unpacked in.
      COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs -- .
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE MANPAGE_DATE
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
if(NOT MANPAGE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  # A tree without its history, such as an unpacked source archive.
  set(MANPAGE_DATE 2026-12-22)
endif()

configure_file(doc/prefacer.1 ${CMAKE_CURRENT_BINARY_DIR}/doc/prefacer.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/prefacer.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
