# The library graph, checked when CMake configures.
#
# qv_layer(name [DEPS mods...]) declares the next library, above every one
# declared before it; DEPS may only name libraries declared earlier.
# qv_check_layering(src_root) then reads every source and header under
# src_root/<name>/ (tests included) and fails the configuration when one
# includes "<other>/..." of a library that is not <name> itself nor reachable
# through <name>'s DEPS: a lower library reaching up, or a sideways edge
# nobody declared. Includes of folders that are not libraries are ignored.

function(qv_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  get_property(layers GLOBAL PROPERTY QV_LAYERS)
  if(name IN_LIST layers)
    message(FATAL_ERROR "Library graph: '${name}' is declared twice.")
  endif()
  set(reach "")
  foreach(d IN LISTS L_DEPS)
    if(NOT d IN_LIST layers)
      message(FATAL_ERROR "Library graph: '${name}' depends on '${d}', which is not declared below it "
                          "(an upward or unknown edge). Declare '${d}' first or drop the edge.")
    endif()
    get_property(below GLOBAL PROPERTY QV_LAYER_REACH_${d})
    list(APPEND reach ${d} ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL APPEND PROPERTY QV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QV_LAYER_REACH_${name} "${reach}")
endfunction()

function(qv_check_layering src_root)
  get_property(layers GLOBAL PROPERTY QV_LAYERS)
  set(problems "")
  foreach(name IN LISTS layers)
    get_property(reach GLOBAL PROPERTY QV_LAYER_REACH_${name})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS
         ${src_root}/${name}/*.cpp ${src_root}/${name}/*.hpp ${src_root}/${name}/*.h)
    foreach(f IN LISTS files)
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][A-Za-z0-9_]+/")
      foreach(line IN LISTS lines)
        string(REGEX MATCH "[<\"]([A-Za-z0-9_]+)/" _ "${line}")
        set(target ${CMAKE_MATCH_1})
        if(target STREQUAL name OR NOT target IN_LIST layers OR target IN_LIST reach)
          continue()
        endif()
        file(RELATIVE_PATH rel ${src_root} ${f})
        string(STRIP "${line}" line)
        list(APPEND problems "  ${rel}: ${line} ('${name}' may not include '${target}')")
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Library graph: includes against the layering (lower libraries never include "
                        "higher ones; each edge must be declared in DEPS):\n${text}")
  endif()
endfunction()
