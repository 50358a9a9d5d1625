# Releases of the Linux build: `cmake --install` puts the tool in bin/ and
# the README in share/doc/prefacer/; `cpack -G DEB` in the build folder makes
# a Debian package of the same (scripts/package makes every release file).
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/README.md")
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME prefacer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "prefacer")
set(CPACK_PACKAGE_CONTACT "prefacer maintainers <maintainers@prefacer.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "puts forward declarations of its procedures in front of a source file")
set(CPACK_PACKAGE_DESCRIPTION
    "An IDE starts prefacer on a temporary source file before compiling.
It finds every procedure header (Procedure.l Add(a.l, b.l)), turns each
into a forward declaration (Declare.l Add(a.l, b.l)) and writes the file
back with the block of declarations in front. It speaks only through
notices titled Prefacer!, shown as dialogs on a desktop, and always exits
with status 0.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the binary's libraries (PCRE, the C++ runtime): dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The notice's dialog, on a desktop: the first of these found on PATH.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog | x11-utils")

include(CPack)
