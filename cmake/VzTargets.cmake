# Build conventions shared by every target of the project.

# AddressSanitizer and UndefinedBehaviorSanitizer for every target (tests,
# tools and the shipped programs alike). Undefined behaviour aborts instead of
# printing and going on, so a test that trips it fails. Used by
# tools/test-sanitized.sh with a build directory of its own.
option(VZ_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# libFuzzer targets in fuzz/ (tools/fuzz.sh): clang only. The code under test
# is instrumented per target there; the rest of the tree builds as usual.
option(VZ_FUZZ "Add the libFuzzer targets of fuzz/ (needs clang)" OFF)
if(VZ_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VZ_FUZZ needs clang: CC=clang-14 CXX=clang++-14 cmake -DVZ_FUZZ=ON ...")
endif()

# Warnings on, and treated as errors, for our own code.
function(vz_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# A test program run in its own temporary home: XDG_DATA_HOME, TMPDIR and
# VIREOZKIT_REGISTRY_ROOT point into a fresh directory (tests/isolated.sh).
#   vz_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [TIMEOUT seconds] [QT5])
# QT5: a test of Qt 5 code (the installer plug-in), linked to Qt 5's test library.
function(vz_add_test)
  cmake_parse_arguments(T "QT5" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_QT5)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  endif()
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vz_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/tests/isolated.sh $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VZ_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VZ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Adds every direct subdirectory of the current directory that has a CMakeLists.txt.
function(vz_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
