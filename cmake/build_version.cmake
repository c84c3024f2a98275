# Which build this is, written into the build folder at every build (cmake -P):
#   generated/korvane_version.h   the version and revision, for the program's log line
#   generated/production_tool.rc  the Windows executable's version resource
#   version.txt                   "VERSION [REVISION]", for scripts (the station zip)
# The revision comes from git where the sources are a checkout of their own: the commit,
# with "-dirty" when tracked files have uncommitted changes; empty otherwise (a source
# copy without .git). Files are rewritten only when their text changes, so a build at
# the same revision recompiles nothing.
#
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DVERSION=1.4 -P build_version.cmake
set(REVISION "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE _top RESULT_VARIABLE _rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_top "${_top}" REALPATH)
  get_filename_component(_source "${SOURCE_DIR}" REALPATH)
  # Only the sources' own repository: not one that merely contains their folder.
  if(_rc EQUAL 0 AND _top STREQUAL _source)
    # --exclude=* leaves tags out: always the commit itself.
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} describe --always --dirty --abbrev=10 --exclude=*
                    OUTPUT_VARIABLE REVISION RESULT_VARIABLE _rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _rc EQUAL 0)
      set(REVISION "")
    endif()
  endif()
endif()

string(REPLACE "." ";" _parts "${VERSION}")
list(APPEND _parts 0 0 0)
list(GET _parts 0 VERSION_MAJOR)
list(GET _parts 1 VERSION_MINOR)
list(GET _parts 2 VERSION_PATCH)
if(REVISION)
  set(VERSION_AND_REVISION "${VERSION} (rev ${REVISION})")
else()
  set(VERSION_AND_REVISION "${VERSION}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane_version.h.in ${BINARY_DIR}/generated/korvane_version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/production_tool.rc.in ${BINARY_DIR}/generated/production_tool.rc @ONLY)
file(CONFIGURE OUTPUT ${BINARY_DIR}/version.txt CONTENT "${VERSION} ${REVISION}\n" @ONLY)
