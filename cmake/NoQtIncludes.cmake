# Fails when a C++ source under one of FOLDERS (a ;-list) includes a Qt header: <Q...> or
# <Qt.../...>. Prints every offending line as FILE: TEXT.
#   cmake -DFOLDERS=dir1;dir2 -P NoQtIncludes.cmake
if(NOT DEFINED FOLDERS)
  message(FATAL_ERROR "NoQtIncludes.cmake: FOLDERS is not set")
endif()

set(found "")
set(scanned 0)
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources "${folder}/*.cpp" "${folder}/*.h")
  list(SORT sources)
  foreach(source IN LISTS sources)
    math(EXPR scanned "${scanned} + 1")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]Q")
    foreach(line IN LISTS lines)
      list(APPEND found "${source}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(scanned EQUAL 0)
  message(FATAL_ERROR "NoQtIncludes.cmake: no sources under ${FOLDERS}")
endif()
if(found)
  # Each line on its own, as NOTICE prints it: a FATAL_ERROR's text is wrapped to the terminal's
  # width, which would split a long path (a checkout deep in the file system) from its include.
  foreach(line IN LISTS found)
    message(NOTICE "${line}")
  endforeach()
  list(LENGTH found count)
  message(FATAL_ERROR "Qt included where Qt must not be: the ${count} line(s) above")
endif()
message(STATUS "${scanned} sources, none includes Qt")
