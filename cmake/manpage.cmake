# The manual page: doc/prefacer.1 with the project's version and a date that
# comes from the sources, never from the clock, so that a build repeats.
# The date is SOURCE_DATE_EPOCH when set, else that of the last commit,
# else that of debian/changelog's top entry.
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
  # A tree without its history, such as an unpacked source archive: the day
  # of debian/changelog's top entry, as dpkg-buildpackage would take it.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog MANPAGE_TRAILER REGEX "^ -- .*>  " LIMIT_COUNT 1)
  endif()
  if(MANPAGE_TRAILER MATCHES ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(MANPAGE_DAY ${CMAKE_MATCH_1})
    set(MANPAGE_YEAR ${CMAKE_MATCH_3})
    set(MANPAGE_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND MANPAGE_MONTHS ${CMAKE_MATCH_2} MANPAGE_MONTH)
    math(EXPR MANPAGE_MONTH "${MANPAGE_MONTH} + 101")
    math(EXPR MANPAGE_DAY "${MANPAGE_DAY} + 100")
    string(SUBSTRING ${MANPAGE_MONTH} 1 2 MANPAGE_MONTH)
    string(SUBSTRING ${MANPAGE_DAY} 1 2 MANPAGE_DAY)
    set(MANPAGE_DATE ${MANPAGE_YEAR}-${MANPAGE_MONTH}-${MANPAGE_DAY})
  endif()
endif()
if(NOT MANPAGE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "no date for the man page: no SOURCE_DATE_EPOCH, git history or debian/changelog")
endif()

configure_file(doc/prefacer.1 ${CMAKE_CURRENT_BINARY_DIR}/doc/prefacer.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/prefacer.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
