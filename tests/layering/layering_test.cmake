# Configures scratch projects over cmake/layering.cmake and expects the graph
# check to accept a sound tree and refuse each kind of bad edge.
# cmake -DQV_ROOT=<project root> -DWORK=<scratch folder> -P layering_test.cmake
cmake_minimum_required(VERSION 3.25)

function(scratch case declarations)
  set(dir ${WORK}/${case})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(${case} LANGUAGES NONE)\n"
       "include(${QV_ROOT}/cmake/layering.cmake)\n${declarations}\n"
       "qv_check_layering(\${CMAKE_SOURCE_DIR}/src)\n")
  # Every tree: low is at the bottom, mid uses low, top uses mid (and low through it).
  file(WRITE ${dir}/src/low/low.hpp "#pragma once\n#include <vector>\n#include \"support/helper.hpp\"\n")
  file(WRITE ${dir}/src/mid/mid.cpp "#include \"mid/mid.hpp\"\n#include \"low/low.hpp\"\n")
  file(WRITE ${dir}/src/top/top.cpp "#include \"mid/mid.hpp\"\n#include <low/low.hpp>\n")
  foreach(extra IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${extra}")
    list(GET pair 0 path)
    list(GET pair 1 text)
    file(WRITE ${dir}/${path} "${text}\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_accepted case declarations)
  scratch(${case} "${declarations}" ${ARGN})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${case}: a sound graph was refused:\n${err}")
  endif()
endfunction()

function(expect_refused case declarations fragment)
  scratch(${case} "${declarations}" ${ARGN})
  if(rc EQUAL 0)
    message(FATAL_ERROR "${case}: a bad edge configured without error")
  endif()
  string(FIND "${err}" "${fragment}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${case}: refused, but the message lacks '${fragment}':\n${err}")
  endif()
endfunction()

set(sound "qv_layer(low)\nqv_layer(mid DEPS low)\nqv_layer(top DEPS mid)")

expect_accepted(sound "${sound}")
# A lower library's header reaching up, in quotes or angle brackets, in a test too.
expect_refused(include_up "${sound}" "low/low.hpp: #include \"top/top.hpp\" ('low' may not include 'top')"
               "src/low/low.hpp=#include \"top/top.hpp\"")
expect_refused(include_up_in_test "${sound}" "('mid' may not include 'top')"
               "src/mid/tests/mid_test.cpp=  #  include <top/top.hpp>")
# A sideways edge that DEPS does not declare.
expect_refused(undeclared "qv_layer(low)\nqv_layer(mid DEPS low)\nqv_layer(side DEPS low)\nqv_layer(top DEPS mid)"
               "('side' may not include 'mid')" "src/side/side.cpp=#include \"mid/mid.hpp\"")
# DEPS naming a library declared above (or never).
expect_refused(deps_up "qv_layer(low DEPS top)\nqv_layer(mid DEPS low)\nqv_layer(top DEPS mid)"
               "'low' depends on 'top', which is not declared below it")
expect_refused(declared_twice "${sound}\nqv_layer(low)" "'low' is declared twice")
