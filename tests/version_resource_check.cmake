# Compiles the version resource with windres, reads the compiled resource back as text
# and checks what Explorer will show: the numeric version and the version strings.
#   cmake -DWINDRES=... -DRC=production_tool.rc -DOUT=x.o -DVERSION=1.4 -P version_resource_check.cmake
execute_process(COMMAND ${WINDRES} ${RC} -O coff -o ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres could not compile ${RC}: ${err}")
endif()
execute_process(COMMAND ${WINDRES} -J coff -i ${OUT} -O rc OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres could not read ${OUT} back: ${err}")
endif()
string(REPLACE "." ";" parts "${VERSION}")
list(APPEND parts 0 0)
list(GET parts 0 major)
list(GET parts 1 minor)
string(REPLACE "." "\\." version_re "${VERSION}")
foreach(expected
    "FILEVERSION ${major}, ${minor}, 0, 0"
    "PRODUCTVERSION ${major}, ${minor}, 0, 0"
    "VALUE \"ProductName\", \"Korvane Production Tool\""
    "VALUE \"OriginalFilename\", \"production_tool.exe\"")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the compiled resource lacks '${expected}':\n${text}")
  endif()
endforeach()
foreach(key FileVersion ProductVersion)
  if(NOT text MATCHES "VALUE \"${key}\", \"${version_re}( \\(rev [0-9a-f]+(-dirty)?\\))?\"")
    message(FATAL_ERROR "the compiled resource's ${key} is not version ${VERSION} (and revision):\n${text}")
  endif()
endforeach()
message(STATUS "version resource: ${VERSION}")
