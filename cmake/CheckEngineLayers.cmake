# Refuses an include back up the engine's order: a file in one folder of
# ENGINE_DIR that includes a header of a folder listed after its own (or that
# lies in a folder the order does not list). Run as
#   cmake -DENGINE_DIR=<engine> -P CheckEngineLayers.cmake
# The files at the top of the engine are shared by all and not checked for
# the order. No file of the engine, at its top or in a folder, includes a
# front end's header (text/, app/, cli/): the engine gives facts, the front
# ends word them.
set(layers index io recovery write read)
if(NOT IS_DIRECTORY "${ENGINE_DIR}")
  message(FATAL_ERROR "no engine folder at '${ENGINE_DIR}'")
endif()
file(GLOB_RECURSE sources RELATIVE "${ENGINE_DIR}" "${ENGINE_DIR}/*/*.h" "${ENGINE_DIR}/*/*.cpp")
set(faults "")
file(GLOB_RECURSE all_sources RELATIVE "${ENGINE_DIR}" "${ENGINE_DIR}/*.h" "${ENGINE_DIR}/*.cpp")
foreach(source IN LISTS all_sources)
  file(STRINGS "${ENGINE_DIR}/${source}" front
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"(text|app|cli)/")
  foreach(line IN LISTS front)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(APPEND faults "\n  engine/${source} includes ${header}, a front end's")
  endforeach()
endforeach()
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  list(FIND layers "${folder}" own)
  if(own EQUAL -1)
    string(APPEND faults "\n  engine/${source}: its folder is not in the order (${layers})")
    continue()
  endif()
  file(STRINGS "${ENGINE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"engine/[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"engine/([^/\"]+)/.*$" "\\1" used "${line}")
    list(FIND layers "${used}" rank)
    if(rank GREATER own OR rank EQUAL -1)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(APPEND faults "\n  engine/${source} includes ${header}, of a folder after ${folder}/")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The engine's folders are used in the order ${layers}, and the front ends"
                      " not at all; these go back up it:${faults}")
endif()
