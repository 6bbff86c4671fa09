# Checks that every #include in the sources of each library folder names a
# header of that folder or of a folder it is declared to build on, however it
# is written (with the folder, relative to the file, with <> or ""), and that
# only the folders built on libcups include its headers.
#
#   cmake -DROOT=<project root> -DLAYERS=<file> -P check_includes.cmake
#
# LAYERS holds one line per folder of ROOT/src: "folder=dep,dep,..." where a
# dep is another folder or "cups". Each violation is printed as
# "file:line: #include ...: reaches X; folder may include ...", and the script
# fails if there is any.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=... -DLAYERS=... -P check_includes.cmake")
endif()
get_filename_component(src "${ROOT}/src" REALPATH)
file(STRINGS "${LAYERS}" layer_lines)

set(violations 0)
set(checked 0)
foreach(layer IN LISTS layer_lines)
  if(NOT layer MATCHES "^([a-z_]+)=(.*)$")
    continue()
  endif()
  set(folder "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" allowed "${CMAKE_MATCH_2}")
  list(APPEND allowed "${folder}")
  file(GLOB_RECURSE sources "${src}/${folder}/*.h" "${src}/${folder}/*.cpp")
  foreach(file IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    get_filename_component(dir "${file}" DIRECTORY)
    file(RELATIVE_PATH shown "${ROOT}" "${file}")
    file(STRINGS "${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(quoted "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      # Where the compiler would find it in the project: beside the file
      # (quoted includes only), then from the top of src.
      set(found "")
      if(quoted STREQUAL "\"" AND EXISTS "${dir}/${name}")
        get_filename_component(found "${dir}/${name}" REALPATH)
      elseif(EXISTS "${src}/${name}")
        get_filename_component(found "${src}/${name}" REALPATH)
      endif()
      set(target "")
      if(found)
        file(RELATIVE_PATH inside "${src}" "${found}")
        if(inside MATCHES "^\\.\\./" OR NOT inside MATCHES "/")
          set(target "<outside the library folders>")
        else()
          string(REGEX REPLACE "/.*" "" target "${inside}")
        endif()
      elseif(quoted STREQUAL "\"")
        set(target "<not a header of the library folders>")
      elseif(name MATCHES "^cups/")
        set(target cups)
      endif()
      if(target STREQUAL "" OR target IN_LIST allowed)
        continue()
      endif()
      string(REPLACE ";" ", " may "${allowed}")
      message("${shown}:${number}: ${line}: reaches ${target}; ${folder} may include ${may}")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source checked under ${src}")
endif()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) outside the declared dependencies")
endif()
message("includes of ${checked} files within their declared dependencies")
