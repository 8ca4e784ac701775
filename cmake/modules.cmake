# qv_module(name [NO_PCH] [DEPS mods...] [LIBS libs...])
# Builds src/<name>/*.cpp into qv_<name> (skipped while the folder holds no
# sources yet), its programs src/<name>/*_main.cpp into build/bin/<stem>
# with '_' turned into '-', and src/<name>/tests/*_test.cpp into one test binary.
# Platform variants are chosen by suffix: *_posix.cpp and *_win.cpp build only
# on their system, *_gtk.cpp only when the GTK window libraries were found
# (QV_HAVE_GTK), *_nogui.cpp only on a non-Windows system without them.
# NO_PCH: its flags differ from the shared precompiled header's (such as
# -pthread from a toolkit's flags), so its units parse their headers themselves.
# SHARED <name>: the folder is built as the shared library lib<name> instead,
# exporting only the symbols its exports.map lists (everything it links stays
# inside); its tests link that library and may use the libraries below it for
# their fixtures.
# Each call also declares the library's place in the graph (cmake/layering.cmake).
# The ThreadSanitizer tree leaves out the test units listed in
# tests/thread-free-tests.txt: they start no thread, so it could report nothing
# there (tests/thread_free_check.sh keeps the list true).
include(${CMAKE_CURRENT_LIST_DIR}/layering.cmake)
file(STRINGS ${CMAKE_SOURCE_DIR}/tests/thread-free-tests.txt QV_THREAD_FREE_TESTS REGEX "^[^#]")
list(TRANSFORM QV_THREAD_FREE_TESTS PREPEND ${CMAKE_SOURCE_DIR}/src/)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/thread-free-tests.txt)

function(qv_module name)
  cmake_parse_arguments(M "NO_PCH" "SHARED" "DEPS;LIBS" ${ARGN})
  qv_layer(${name} DEPS ${M_DEPS})
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB mains CONFIGURE_DEPENDS ${dir}/*_main.cpp)
  if(mains)
    list(REMOVE_ITEM srcs ${mains})
  endif()
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_(posix|gtk|nogui)\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win\\.cpp$")
    if(QV_HAVE_GTK)
      list(FILTER srcs EXCLUDE REGEX "_nogui\\.cpp$")
    else()
      list(FILTER srcs EXCLUDE REGEX "_gtk\\.cpp$")
    endif()
  endif()
  set(deps "")
  foreach(d IN LISTS M_DEPS)
    if(TARGET qv_${d})
      list(APPEND deps qv_${d})
    endif()
  endforeach()
  if(srcs AND M_SHARED)
    add_library(${M_SHARED} SHARED ${srcs})
    if(TARGET qv_pch AND NOT M_NO_PCH)
      target_precompile_headers(${M_SHARED} REUSE_FROM qv_pch)
    endif()
    target_include_directories(${M_SHARED} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${M_SHARED} PRIVATE ${deps} ${M_LIBS})
    set_target_properties(${M_SHARED} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                                                 LINK_DEPENDS ${dir}/exports.map)
    target_link_options(${M_SHARED} PRIVATE -Wl,--version-script=${dir}/exports.map -Wl,--no-undefined)
    set(lib ${M_SHARED})
    set(test_deps ${deps})
  elseif(srcs)
    add_library(qv_${name} STATIC ${srcs})
    if(TARGET qv_pch AND NOT M_NO_PCH)
      target_precompile_headers(qv_${name} REUSE_FROM qv_pch)
    endif()
    target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_include_directories(qv_${name} SYSTEM PUBLIC ${GMP_INCLUDE_DIR})
    target_link_libraries(qv_${name} PUBLIC ${deps} ${M_LIBS})
    target_compile_definitions(qv_${name} PUBLIC QV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    set(lib qv_${name})
    set(test_deps "")
  else()
    set(lib ${deps})
    set(test_deps "")
  endif()
  foreach(m IN LISTS mains)
    get_filename_component(stem ${m} NAME_WE)
    string(REGEX REPLACE "_main$" "" stem ${stem})
    string(REPLACE "_" "-" stem ${stem})
    add_executable(${stem} ${m})
    target_link_libraries(${stem} PRIVATE ${lib})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(QV_TSAN AND tests)
    list(REMOVE_ITEM tests ${QV_THREAD_FREE_TESTS})
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_compile_options(${name}_tests PRIVATE ${QV_TEST_COMPILE_OPTIONS})
    if(QV_UNITY_TEST_TARGETS)
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON)
    endif()
    if(TARGET qv_pch AND NOT M_NO_PCH)
      target_precompile_headers(${name}_tests REUSE_FROM qv_test_pch)
    endif()
    target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${lib} ${test_deps} qv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    include(GoogleTest)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "QV_SOURCE_ROOT=${CMAKE_SOURCE_DIR}" TIMEOUT 300 LABELS ${name})
  endif()
endfunction()
