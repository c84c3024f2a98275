# Fails when a layer's file includes from a layer above it, when a file in a layer's
# folder is in no list (and so would be neither built nor checked), or when a file outside
# the window's layer includes a Qt Widgets header. Run by the target
# korvane_layer_check (cmake/layers.cmake) at every build:
#   cmake -DSOURCE_DIR=... -DTABLE=<build>/layers/layer_table.cmake -P check_layers.cmake
# The table names, for each checked folder, the folders it may include and its files.
cmake_minimum_required(VERSION 3.16)
include(${TABLE})

# Top folders of the sources: an include naming one of them is checked; others
# (a generated header's folder, a library's own) are not ours to check.
file(GLOB _entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(_folders "")
foreach(entry ${_entries})
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry} AND NOT entry MATCHES "^\\.")
    list(APPEND _folders ${entry})
  endif()
endforeach()

set(_problems "")
foreach(folder ${KORVANE_CHECKED_FOLDERS})
  set(allowed ${KORVANE_${folder}_MAY_INCLUDE})
  string(REPLACE ";" ", " allowed_text "${allowed}")
  file(GLOB present RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  foreach(file ${present})
    if(NOT file IN_LIST KORVANE_${folder}_FILES)
      string(APPEND _problems "  ${file}: not listed in ${folder}/CMakeLists.txt (listed files are built and checked)\n")
    endif()
  endforeach()
  foreach(file ${KORVANE_${folder}_FILES})
    if(NOT EXISTS ${SOURCE_DIR}/${file})
      string(APPEND _problems "  ${file}: listed in ${folder}/CMakeLists.txt but missing\n")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line ${includes})
      string(REGEX MATCH "\"(([^\"/]+)/[^\"]*)\"" _ "${line}")
      set(included ${CMAKE_MATCH_1})
      set(from ${CMAKE_MATCH_2})
      if(from IN_LIST _folders AND NOT from IN_LIST allowed)
        string(APPEND _problems
          "  ${file}: #include \"${included}\": ${folder}/ may include only from ${allowed_text}\n")
      endif()
    endforeach()
    if(NOT folder STREQUAL KORVANE_WIDGET_LAYER)
      file(STRINGS ${SOURCE_DIR}/${file} qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
      foreach(line ${qt_includes})
        string(REGEX REPLACE "^[^<]*<([^>]+)>.*$" "\\1" header "${line}")
        string(REGEX REPLACE "^QtWidgets/" "" class "${header}")
        if(class IN_LIST KORVANE_WIDGET_HEADERS OR header MATCHES "^QtWidgets")
          string(APPEND _problems
            "  ${file}: #include <${header}>: a widget outside ${KORVANE_WIDGET_LAYER}/, the only layer with widgets\n")
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()

if(_problems)
  message(FATAL_ERROR "Includes against the layers (lowest first: ${KORVANE_LAYERS_TEXT}):\n${_problems}"
                      "Move what is needed down to a layer the file may include, or the file up (a widget into window/).")
endif()
