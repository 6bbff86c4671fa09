# Runs the include check on a small tree whose every violation is known, and
# fails unless the check fails naming each of them and nothing else.
#
#   cmake -DCHECK=<check_includes.cmake> -DFIXTURE=<fixture dir> -P check_includes_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -DLAYERS=${FIXTURE}/layers.txt
                        -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE out OUTPUT_VARIABLE out_too)
string(APPEND out "${out_too}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with violations:\n${out}")
endif()
set(expected
    "src/core/reaches_up.h:4: #include \"../image/transforms.h\": reaches image; core may include core"
    "src/image/reaches_up.cpp:2: #include <cups/raster.h>: reaches cups; image may include core, image"
    "src/image/reaches_up.cpp:3: #include <filter/log.h>: reaches filter"
    "src/image/reaches_up.cpp:5: #include \"../../tools/raster/header.h\": reaches <outside the library folders>"
    "src/image/reaches_up.cpp:6: #include \"../filter/log.h\": reaches filter"
    "src/image/reaches_up.cpp:7: #include \"../image/../filter/log.h\": reaches filter"
    "src/image/reaches_up.cpp:8: #include \"filter/log.h\": reaches filter"
    "src/image/reaches_up.cpp:9: #include \"missing.h\": reaches <not a header of the library folders>"
    "8 include(s) outside the declared dependencies")
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report\n  ${line}\nit said:\n${out}")
  endif()
endforeach()
foreach(clean src/image/allowed.cpp: src/image/transforms.h: src/filter/front.cpp:)
  string(FIND "${out}" "${clean}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check reported the allowed ${clean}:\n${out}")
  endif()
endforeach()
message("the check reports each of the 8 violations and nothing else")
