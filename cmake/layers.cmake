# The layers of the tool's code, lowest first. Each is a folder and a static library
# (korvane_<folder>) made from the sources its folder's CMakeLists.txt lists; a layer's
# files include from its own folder and from the layers before it, never from one after
# it. Every folder sits under the one include root (the source folder), so the compiler
# alone would let any file include any other: the target korvane_layer_check, which every
# layer's library and the programs depend on, reads each listed file's
# `#include "folder/..."` lines and fails the build on one that climbs, naming the file
# and the include (cmake/check_layers.cmake). It also fails on a file in a layer's folder
# that no list names, which would otherwise escape the check, and on a Qt Widgets header
# (<QMessageBox>) anywhere but in the window's layer: widgets live in window/ alone.
set(KORVANE_LAYERS protocol device_io records labels shared_ledger provisioning window)
set(KORVANE_WIDGET_LAYER window)

# Qt Widgets' class headers, as Qt installs them (QtWidgets/QMessageBox, ...).
set(KORVANE_WIDGET_HEADERS "")
foreach(dir ${Qt5Widgets_INCLUDE_DIRS})
  if(dir MATCHES "/QtWidgets$")
    file(GLOB KORVANE_WIDGET_HEADERS RELATIVE ${dir} ${dir}/Q*)
  endif()
endforeach()
if(NOT KORVANE_WIDGET_HEADERS)
  message(FATAL_ERROR "Qt Widgets' headers not found in ${Qt5Widgets_INCLUDE_DIRS}")
endif()

set(KORVANE_LAYER_TABLE ${CMAKE_BINARY_DIR}/layers/layer_table.cmake)
set_property(GLOBAL PROPERTY KORVANE_LAYER_TABLE_LINES "")
add_custom_target(korvane_layer_check
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DTABLE=${KORVANE_LAYER_TABLE}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  COMMENT "Includes against the layers"
  VERBATIM)

# korvane_include_rule(<folder> <layers it may include> <files, relative to the folder>):
# the check reads these files of <folder>; a file in <folder> that is not among them fails it.
function(korvane_include_rule folder may_include)
  set(files "")
  foreach(file ${ARGN})
    list(APPEND files ${folder}/${file})
  endforeach()
  string(CONCAT lines "list(APPEND KORVANE_CHECKED_FOLDERS ${folder})\n"
                "set(KORVANE_${folder}_MAY_INCLUDE \"${may_include}\")\n"
                "set(KORVANE_${folder}_FILES \"${files}\")\n")
  set_property(GLOBAL APPEND_STRING PROPERTY KORVANE_LAYER_TABLE_LINES "${lines}")
endfunction()

# korvane_layer(<folder> SOURCES <files> [WINDOWS_SOURCES <files>] [UNIX_SOURCES <files>]
#               [LINKS <libraries>]): the library korvane_<folder> from the files named
# (relative to the folder; the platform's own files only for that platform, though
# both are checked), linked PUBLIC against LINKS (the layers below that it uses).
function(korvane_layer folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;WINDOWS_SOURCES;UNIX_SOURCES;LINKS" ${ARGN})
  list(FIND KORVANE_LAYERS ${folder} index)
  if(index LESS 0)
    message(FATAL_ERROR "${folder} is not one of the layers (${KORVANE_LAYERS})")
  endif()
  math(EXPR count "${index} + 1")
  list(SUBLIST KORVANE_LAYERS 0 ${count} may_include)
  korvane_include_rule(${folder} "${may_include}" ${LAYER_SOURCES} ${LAYER_WINDOWS_SOURCES} ${LAYER_UNIX_SOURCES})

  set(built ${LAYER_SOURCES})
  if(WIN32)
    list(APPEND built ${LAYER_WINDOWS_SOURCES})
  else()
    list(APPEND built ${LAYER_UNIX_SOURCES})
  endif()
  add_library(korvane_${folder} STATIC ${built})
  target_include_directories(korvane_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(korvane_${folder} PUBLIC ${LAYER_LINKS})
  add_dependencies(korvane_${folder} korvane_layer_check)
endfunction()

# Written once every folder has given its list (the end of the top CMakeLists.txt).
function(korvane_write_layer_table)
  get_property(lines GLOBAL PROPERTY KORVANE_LAYER_TABLE_LINES)
  string(REPLACE ";" ", " layers_text "${KORVANE_LAYERS}")
  file(CONFIGURE OUTPUT ${KORVANE_LAYER_TABLE}
       CONTENT "set(KORVANE_LAYERS_TEXT \"${layers_text}\")\nset(KORVANE_WIDGET_LAYER ${KORVANE_WIDGET_LAYER})\nset(KORVANE_WIDGET_HEADERS \"${KORVANE_WIDGET_HEADERS}\")\nset(KORVANE_CHECKED_FOLDERS \"\")\n${lines}")
endfunction()

# korvane_link_layers_used(<target> <files>...): links <target> (a test, a benchmark, a
# fuzz target, a test helper library) against each layer whose folder the files include
# ("records/..."), also through the headers they include from beside them, from tests/
# (tests/support/...) or from the source folder, two levels deep. A test of the records
# then links the records and what they need, and a test of a page the window.
function(korvane_link_layers_used target)
  set(seen "")
  set(layers "")
  set(queue ${ARGN})
  foreach(level RANGE 2)
    set(next "")
    foreach(file ${queue})
      if(file IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${file})
      get_filename_component(dir ${file} DIRECTORY)
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${lines})
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
        string(REGEX REPLACE "/.*$" "" folder "${included}")
        if(NOT folder STREQUAL included AND folder IN_LIST KORVANE_LAYERS)
          list(APPEND layers korvane_${folder})
        elseif(EXISTS ${dir}/${included})
          list(APPEND next ${dir}/${included})
        elseif(EXISTS ${CMAKE_SOURCE_DIR}/tests/${included})
          list(APPEND next ${CMAKE_SOURCE_DIR}/tests/${included})
        elseif(EXISTS ${CMAKE_SOURCE_DIR}/${included})
          list(APPEND next ${CMAKE_SOURCE_DIR}/${included})
        endif()
      endforeach()
    endforeach()
    set(queue ${next})
  endforeach()
  list(REMOVE_DUPLICATES layers)
  if(layers)
    target_link_libraries(${target} PRIVATE ${layers})
  endif()
endfunction()
