# ctest's debian_changelog: fp_debian_changelog (changelog.cmake) over a
# small CHANGELOG.md, in a scratch directory DIR. The Unreleased section
# never reaches the Debian changelog; list syntax in the text (brackets,
# semicolons, backslashes) comes through as written; long lines are
# reflowed under 80 columns; the day of the week is right; and a version
# without its section, or older than a recorded release, fails.
#
#   cmake -DDIR=<scratch> -P changelog_test.cmake
# With -DVERSION=<v> it only makes DIR/changelog from DIR/CHANGELOG.md.
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
if(DEFINED VERSION)
  fp_debian_changelog(${DIR}/CHANGELOG.md ${VERSION} ${DIR}/changelog)
  return()
endif()

file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/CHANGELOG.md [=[
# Changelog

The public changes.

## [Unreleased]

### Added

- Not released yet: must not be packaged.

## [1.2.0] - 2024-02-29

A release on a leap day; its [link] and `a;b` and `"\/"`.

### Added

- One change whose text runs on for long enough that the Debian changelog must
  wrap it, with a word that is longer than most: `feedprobe::vrs::DecodeMessageWith`.
- Another.

### Fixed

- A fix.

## [1.1.0] - 2023-12-31

- The first.

[1.2.0]: https://example.org/compare/v1.1.0...v1.2.0
]=])
set(want [=[
feed-probe (1.2.0) unstable; urgency=medium

  A release on a leap day; its [link] and `a;b` and `"\/"`.

  Added:
  * One change whose text runs on for long enough that the Debian changelog
    must wrap it, with a word that is longer than most:
    `feedprobe::vrs::DecodeMessageWith`.
  * Another.

  Fixed:
  * A fix.

 -- feed-probe authors <feed-probe@example.org>  Thu, 29 Feb 2024 00:00:00 +0000

feed-probe (1.1.0) unstable; urgency=medium

  * The first.

 -- feed-probe authors <feed-probe@example.org>  Sun, 31 Dec 2023 00:00:00 +0000
]=])

function(generate version result_var err_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDIR=${DIR} -DVERSION=${version}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

generate(1.2.0 result err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "1.2.0 failed: ${err}")
endif()
file(READ ${DIR}/changelog got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the Debian changelog of 1.2.0 is\n${got}\nnot\n${want}")
endif()

# (version, what its failure must say)
foreach(case "1.3.0|no section \"## \\[1.3.0\\]" "1.1.0|records release 1.2.0")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 version)
  list(GET case 1 expected)
  generate(${version} result err)
  string(REPLACE "\n" " " err "${err}")
  string(REGEX REPLACE " +" " " err "${err}")
  if(result EQUAL 0 OR NOT err MATCHES "${expected}")
    message(FATAL_ERROR "version ${version}: not refused with \"${expected}\": ${err}")
  endif()
endforeach()
message(STATUS "debian_changelog: 1.2.0 as expected; 1.3.0 and 1.1.0 refused")
