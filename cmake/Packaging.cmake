# What a Debian package of the project holds beyond the programs and the desktop entry: man
# pages, bash completion, AppStream metainfo, copyright and changelog; the checks that keep the
# man pages in step with --help; and the CPack settings that make the .deb
# (scripts/package.sh builds it).
set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_out ${PROJECT_BINARY_DIR}/generated/packaging)
set(SNW_METAINFO_ID io.github.snapwell.Snapwell)
# No web host of the project's own yet: the reserved .example domain stands in, so that no
# link leads to somebody else's server. A release build sets the real addresses.
set(SNW_HOMEPAGE_URL "https://snapwell.example/" CACHE STRING "Home page named by the package and the metainfo")
set(SNW_SCREENSHOT_URL "https://snapwell.example/screenshots" CACHE STRING
    "Where the metainfo's screenshots (the docs/*.png it names) are published")
set(SNW_MAINTAINER "The Snapwell developers <snapwell@snapwell.example>")

# The changelog's newest entry is the release: its version must be the project's, and its date
# dates the man pages and the metainfo.
file(STRINGS ${_pkg_src}/changelog _cl_head LIMIT_COUNT 1)
string(REGEX MATCH "^snapwell \\(([^)]+)\\)" _ "${_cl_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog starts with version '${CMAKE_MATCH_1}', the project is "
                      "${PROJECT_VERSION}: add a changelog entry for it")
endif()
file(STRINGS ${_pkg_src}/changelog _cl_sign REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH ", +([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) " _ "${_cl_sign}")
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months "${CMAKE_MATCH_2}" _month)
if(_month LESS 0)
  message(FATAL_ERROR "packaging/changelog: no date in the first entry's signature line")
endif()
math(EXPR _month "${_month} + 1")
string(LENGTH "${CMAKE_MATCH_1}" _dl)
set(_day ${CMAKE_MATCH_1})
if(_dl EQUAL 1)
  set(_day 0${_day})
endif()
if(_month LESS 10)
  set(_month 0${_month})
endif()
set(SNW_RELEASE_DATE "${CMAKE_MATCH_3}-${_month}-${_day}")

# PNG width and height, from its header.
function(_snw_png_size file out)
  file(READ ${file} _hex OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING ${_hex} 0 8 _w)
  string(SUBSTRING ${_hex} 8 8 _h)
  math(EXPR _w "0x${_w}")
  math(EXPR _h "0x${_h}")
  set(${out} "width=\"${_w}\" height=\"${_h}\"" PARENT_SCOPE)
endfunction()

# Metainfo: the README's pictures of the launcher and the wizard, first one the default.
set(_shots
    "launcher-cover|The launcher"
    "wizard-2-drive|Picking the card's drive"
    "wizard-4-working|Photos arriving while the card is read"
    "wizard-5-finish|The photos that came back")
set(SNW_SCREENSHOTS "")
set(_type " type=\"default\"")
foreach(_shot ${_shots})
  string(REPLACE "|" ";" _shot "${_shot}")
  list(GET _shot 0 _file)
  list(GET _shot 1 _caption)
  _snw_png_size(${PROJECT_SOURCE_DIR}/docs/${_file}.png _size)
  string(APPEND SNW_SCREENSHOTS "    <screenshot${_type}>\n      <caption>${_caption}</caption>\n"
         "      <image type=\"source\" ${_size}>${SNW_SCREENSHOT_URL}/${_file}.png</image>\n    </screenshot>\n")
  set(_type "")
endforeach()
configure_file(${_pkg_src}/${SNW_METAINFO_ID}.metainfo.xml.in ${_pkg_out}/${SNW_METAINFO_ID}.metainfo.xml @ONLY)
if(SNW_BUILD_GUI)
  install(FILES ${_pkg_out}/${SNW_METAINFO_ID}.metainfo.xml DESTINATION share/metainfo)
endif()

# Man pages: roff sources with the version and date filled in, compressed as Debian wants them.
find_program(SNW_GZIP gzip REQUIRED)
set(_man_pages snapwell-recover)
if(SNW_BUILD_GUI)
  list(APPEND _man_pages snapwell)
endif()
set(_man_gz "")
foreach(_page ${_man_pages})
  configure_file(${_pkg_src}/${_page}.1.in ${_pkg_out}/man/${_page}.1 @ONLY)
  add_custom_command(OUTPUT ${_pkg_out}/man/${_page}.1.gz
    COMMAND ${SNW_GZIP} -9 -n -c ${_pkg_out}/man/${_page}.1 > ${_pkg_out}/man/${_page}.1.gz
    DEPENDS ${_pkg_out}/man/${_page}.1
    VERBATIM)
  list(APPEND _man_gz ${_pkg_out}/man/${_page}.1.gz)
endforeach()

# Changelog, compressed the same way; copyright as it stands.
add_custom_command(OUTPUT ${_pkg_out}/changelog.gz
  COMMAND ${SNW_GZIP} -9 -n -c ${_pkg_src}/changelog > ${_pkg_out}/changelog.gz
  DEPENDS ${_pkg_src}/changelog
  VERBATIM)
add_custom_target(packaging_files ALL DEPENDS ${_man_gz} ${_pkg_out}/changelog.gz)
install(FILES ${_man_gz} DESTINATION share/man/man1)
install(FILES ${_pkg_out}/changelog.gz ${_pkg_src}/copyright DESTINATION share/doc/snapwell)

# Bash completion, where bash-completion looks for it (its own completionsdir, made relative
# to its prefix so that it follows the install prefix).
set(SNW_BASH_COMPLETION_DIR share/bash-completion/completions)
pkg_get_variable(_bc_dir bash-completion completionsdir)
pkg_get_variable(_bc_prefix bash-completion prefix)
if(_bc_dir AND _bc_prefix AND _bc_dir MATCHES "^${_bc_prefix}/(.+)$")
  set(SNW_BASH_COMPLETION_DIR ${CMAKE_MATCH_1})
endif()
install(FILES ${_pkg_src}/snapwell-recover.bash-completion DESTINATION ${SNW_BASH_COMPLETION_DIR}
        RENAME snapwell-recover)

# Every option and exit code that --help names has its man page entry.
if(SNW_BUILD_TESTS AND TARGET snapwell-recover)
  add_test(NAME test_packaging_manpage_recover
           COMMAND sh ${_pkg_src}/check-manpage.sh ${_pkg_src}/snapwell-recover.1.in $<TARGET_FILE:snapwell-recover>)
  # The check itself: a page without its --size entry fails, naming the option.
  add_test(NAME test_packaging_manpage_check
           COMMAND sh -c "sed '/-size=/d' \"$1\" > \"$2\" && sh \"$3\" \"$2\" \"$4\""
                   sh ${_pkg_src}/snapwell-recover.1.in ${_pkg_out}/missing-size.1.in
                   ${_pkg_src}/check-manpage.sh $<TARGET_FILE:snapwell-recover>)
  set_tests_properties(test_packaging_manpage_check PROPERTIES
                       PASS_REGULAR_EXPRESSION "option --size \\(in 'snapwell-recover --help'\\) is missing")
endif()
if(SNW_BUILD_TESTS AND TARGET snapwell)
  add_test(NAME test_packaging_manpage_gui
           COMMAND sh ${_pkg_src}/check-manpage.sh ${_pkg_src}/snapwell.1.in $<TARGET_FILE:snapwell>)
  set_tests_properties(test_packaging_manpage_gui PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# The .deb: one package, snapwell, with both programs. Its dependencies are what dpkg-shlibdeps
# finds the binaries need.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME snapwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Snapwell developers")
set(CPACK_PACKAGE_CONTACT "${SNW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover photos from memory cards and disk images")
set(CPACK_PACKAGE_DESCRIPTION
    "Snapwell recovers the photos of a camera memory card, a card reader, any block
device or a disk image, including cards whose file system is damaged or that
were formatted. It reads the source as raw sectors, read-only, finds every JPEG
and TIFF image by its own structure, and writes each one to a new file in a
folder of the user's choice.

The package holds the desktop program, snapwell, a launcher with a recovery
wizard, and the command-line tool snapwell-recover, for disk images, scripts
and machines without a desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SNW_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${_pkg_src}/strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SNW_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SNW_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A normal user reads a card through the disk service, which asks for the password through
# polkit; without them the programs still run for root, the disk group and image files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, polkitd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
