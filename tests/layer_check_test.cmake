# The layer check (cmake/check_layers.cmake) against a copy of this build's layers: the
# copy as it is passes; an include that climbs a layer, a command-line file that includes
# the window, a widget outside the window and a file no list names each fail it, with the
# file and the include named.
#   cmake -DSOURCE_DIR=... -DTABLE=<build>/layers/layer_table.cmake -DCHECK=.../check_layers.cmake
#         -DWORK=<scratch folder> -P layer_check_test.cmake
include(${TABLE})
file(REMOVE_RECURSE ${WORK})
foreach(folder ${KORVANE_CHECKED_FOLDERS})
  file(COPY ${SOURCE_DIR}/${folder} DESTINATION ${WORK})
endforeach()

# Runs the check on the copy; `expected` empty: it must pass, else it must fail saying it.
function(check_copy case expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DTABLE=${TABLE} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${case}: the check failed on layers that keep to the rule:\n${out}${err}")
    endif()
  elseif(rc EQUAL 0)
    message(FATAL_ERROR "${case}: the check passed")
  else()
    string(FIND "${said}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${case}: the check failed without saying '${expected}':\n${out}${err}")
    endif()
  endif()
endfunction()

# Appends a line to a copied file, runs the check, and puts the file back.
function(check_with_line case file line expected)
  file(READ ${WORK}/${file} kept)
  file(APPEND ${WORK}/${file} "${line}\n")
  check_copy("${case}" "${expected}")
  file(WRITE ${WORK}/${file} "${kept}")
endfunction()

check_copy("the layers as they are" "")
check_with_line("the records include the window" records/csv.cpp "#include \"window/log_panel.h\""
  "records/csv.cpp: #include \"window/log_panel.h\": records/ may include only from protocol, device_io, records")
check_with_line("the protocol includes the records" protocol/frame.h "#include \"records/identity.h\""
  "protocol/frame.h: #include \"records/identity.h\": protocol/ may include only from protocol")
check_with_line("the command line includes the window" cli/main.cpp "#include \"window/production_tool.h\""
  "cli/main.cpp: #include \"window/production_tool.h\"")
check_with_line("a widget in provisioning" provisioning/arp_flush.cpp "#include <QMessageBox>"
  "provisioning/arp_flush.cpp: #include <QMessageBox>: a widget outside window/")
check_with_line("the window includes what it may" window/production_tool.cpp "#include \"protocol/frame.h\"" "")
file(WRITE ${WORK}/labels/stray.cpp "// in no list\n")
check_copy("a file no list names" "labels/stray.cpp: not listed in labels/CMakeLists.txt")
file(REMOVE_RECURSE ${WORK})
