# Fails when a source includes a header against the folders' arrows.
#   cmake -DROOT=<source tree> -P check_includes.cmake
# A quoted include names its folder first ("raster/held_page.h"); a bare
# name is a header of the including file's own folder, else of the first
# folder of the table that holds it at its top (include/, host/, ...).
# Every folder with C or C++ sources must have a row; a folder may always
# include its own headers.

cmake_minimum_required(VERSION 3.25)

# folder -> the folders it may include ("*": any).
set(arrows
  "include:"
  "compress:"
  "commands:include"
  "raster:include,compress,commands"
  "plugin:include,commands,raster"
  "host:include,reader"
  "reader:include,host"
  "tools:include,host,reader"
  "install:include,host,reader"
  "cups:include,host,reader"
  "printer-app:include,host,reader"
  "tests:*"
  "fuzz:*"
  "bench:*"
)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_includes.cmake")
endif()

set(folders_in_order "")
foreach(row ${arrows})
  string(REPLACE ":" ";" parts "${row}")
  list(GET parts 0 folder)
  list(APPEND folders_in_order "${folder}")
  list(LENGTH parts count)
  set(allowed_${folder} "")
  if(count GREATER 1)
    list(GET parts 1 list)
    string(REPLACE "," ";" allowed_${folder} "${list}")
  endif()
  set(known_${folder} TRUE)
endforeach()

# Build trees and hidden folders are not sources of the project.
file(GLOB folders RELATIVE "${ROOT}" LIST_DIRECTORIES true "${ROOT}/*")
set(sources "")
foreach(folder ${folders})
  if(NOT IS_DIRECTORY "${ROOT}/${folder}" OR folder MATCHES "^(build.*|\\..*)$")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp"
    "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.cpp")
  list(APPEND sources ${found})
endforeach()
set(faults "")
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT known_${folder})
    list(APPEND faults "${source}: folder ${folder}/ has no row in the table")
    continue()
  endif()
  if(allowed_${folder} STREQUAL "*")
    continue()
  endif()
  get_filename_component(dir "${source}" DIRECTORY)
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    set(target "${folder}")
    if(header MATCHES "/")
      string(REGEX MATCH "^[^/]+" target "${header}")
    elseif(NOT EXISTS "${ROOT}/${dir}/${header}")
      foreach(candidate ${folders_in_order})
        if(EXISTS "${ROOT}/${candidate}/${header}")
          set(target "${candidate}")
          break()
        endif()
      endforeach()
    endif()
    if(target STREQUAL folder)
      continue()
    endif()
    list(FIND allowed_${folder} "${target}" at)
    if(at EQUAL -1)
      list(APPEND faults "${source} includes ${header}: ${folder}/ may not include ${target}/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the arrows:\n  ${text}")
endif()
message(STATUS "includes follow the arrows")
