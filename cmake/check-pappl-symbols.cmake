# Run as a step of the PAPPL build: fails when the library LIBRARY lacks a
# function that HEADER declares (the private PAPPL functions the application
# calls), naming it, rather than leaving it to an undefined reference at the
# link. NM is the toolchain's nm.
file(STRINGS "${HEADER}" declarations REGEX "^[^/].*[ *](_pappl[A-Za-z]+)\\(")
execute_process(COMMAND "${NM}" -g --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE defined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Unable to list the functions of ${LIBRARY}.")
endif()
foreach(line IN LISTS declarations)
  string(REGEX MATCH "_pappl[A-Za-z]+\\(" name "${line}")
  string(REPLACE "(" "" name "${name}")
  if(NOT defined MATCHES " T ${name}\n")
    message(FATAL_ERROR "This PAPPL has no ${name}, which the printer application calls "
                        "(see ${HEADER}): it is built for PAPPL ${VERSION} with patches/pappl.")
  endif()
endforeach()
