# The files that go with the program in its packages, made at configure
# time in the build folder: the manual page (with a REPORTING BUGS section
# when the build names its maintainer), and for the .deb the changelog and
# the copyright file in Debian's formats. The manual page and the changelog
# are compressed with gzip -9n, which keeps no name or time stamp in them,
# so that the same sources give the same package.
#
# Needs linecount_maintainer and, when bugs can be reported,
# linecount_bug_address.

set(doc_out ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${doc_out})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/linecount.1 ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/linecount.1 man_page)
# REPORTING BUGS goes before SEE ALSO, the page's last section.
if(linecount_bug_address)
  string(REPLACE ".SH SEE ALSO\n"
    ".SH REPORTING BUGS\nReport bugs to ${linecount_maintainer}.\n.SH SEE ALSO\n"
    man_page "${man_page}")
endif()
file(WRITE ${doc_out}/linecount.1 "${man_page}")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in
  ${doc_out}/changelog @ONLY)

# The license's text, below its title and copyright line, as the body of a
# field: each line indented by one space, an empty line written as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" license "${license}")
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
file(WRITE ${doc_out}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: linecount\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The linecount authors\n"
  "License: Expat\n"
  " ${license}\n")

find_program(LINECOUNT_GZIP gzip REQUIRED)
foreach(file linecount.1 changelog)
  execute_process(COMMAND ${LINECOUNT_GZIP} -9n -c ${file}
    WORKING_DIRECTORY ${doc_out}
    OUTPUT_FILE ${doc_out}/${file}.gz
    RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${gzip_status}")
  endif()
endforeach()
