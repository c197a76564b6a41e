# Flags shared by every target of ours.
#  - results follow IEEE single precision step by step: no contraction, never fast-math;
#  - the shipped build targets baseline x86-64, whatever CPU builds it.
add_library(tessa_flags INTERFACE)
target_compile_options(tessa_flags INTERFACE
  -Wall -Wextra
  -ffp-contract=off
  $<$<CONFIG:Release>:-O2>
  $<$<CONFIG:RelWithDebInfo>:-O2>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_compile_options(tessa_flags INTERFACE -march=x86-64 -mtune=generic)
endif()
target_include_directories(tessa_flags INTERFACE ${PROJECT_SOURCE_DIR})

if(TESSA_SANITIZE)
  add_compile_options(-fsanitize=${TESSA_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${TESSA_SANITIZE})
  if(TESSA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# In a fuzzing build every library carries libFuzzer's coverage counters, so that a fuzzer that
# drives the plug-in through dlopen is guided by the plug-in's code, not only by its own.
# The counters' hooks come from the sanitizer runtime of the executable that loads the code.
if(TESSA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Our helper to declare a library of a subsystem folder.
function(tessa_library name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  if(T_SOURCES)
    add_library(${name} STATIC ${T_SOURCES})
    target_link_libraries(${name} PUBLIC tessa_flags ${T_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tessa_flags ${T_DEPS})
  endif()
endfunction()

# A GoogleTest executable registered with CTest.
find_package(GTest QUIET)
function(tessa_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tessa_flags GTest::gtest GTest::gtest_main ${T_DEPS})
  include(GoogleTest)
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# A libFuzzer target. With TESSA_FUZZ (clang) it builds the fuzzer itself; always it builds a
# replay driver that runs the entry point over a corpus folder, registered as a CTest.
function(tessa_fuzz_target name)
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(TESSA_FUZZ)
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE tessa_flags ${T_DEPS})
  endif()
  add_executable(${name}_replay ${T_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE tessa_flags ${T_DEPS})
  if(T_CORPUS)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${T_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz-corpus)
  endif()
endfunction()

# Every subject folder (with a CMakeLists.txt) of the calling folder joins the build, in name order.
function(tessa_add_subject_folders)
  file(GLOB subjects LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT subjects)
  foreach(s ${subjects})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${s}/CMakeLists.txt)
      add_subdirectory(${s})
    endif()
  endforeach()
endfunction()
