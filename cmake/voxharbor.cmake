# Shared helpers for the project's CMakeLists files.

# vh_unity(TARGET): compile the target's files in batches of eight. GCC takes
# each .cpp of a batch for a header and warns of every class that holds a
# type of the file's unnamed namespace (a coroutine frame included); in a
# file compiled on its own that is fine, so the warning is off for batches
# (of C++ files: the C compiler rejects the option).
function(vh_unity name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# Warning flags for our own code (not for third-party headers).
add_library(voxharbor_warnings INTERFACE)
target_compile_options(voxharbor_warnings INTERFACE -Wall -Wextra)
target_include_directories(voxharbor_warnings INTERFACE ${PROJECT_SOURCE_DIR})

# vh_library(NAME SOURCES... [DEPS targets...])
# A static library of one folder. Headers are included as "folder/file.h"
# from the project root.
# With VOXHARBOR_UNITY the library compiles its sources in batches of
# eight (what the test script does: each batch parses the shared headers
# once, which is most of a file's compile time); a file's internal names
# must therefore not clash with another file's of the same folder.
function(vh_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC voxharbor_warnings ${ARG_DEPS})
  if(VOXHARBOR_UNITY)
    vh_unity(${name})
  endif()
endfunction()

# vh_test(NAME SOURCES... [DEPS targets...] [LABELS labels...] [ONE_PROCESS])
# A GoogleTest executable registered with CTest, one CTest entry per test.
# With ONE_PROCESS the whole program is one entry instead: for quick unit
# tests that share nothing, where starting a process per test (about 0.4 s
# each under the sanitizers) would cost far more than the tests themselves.
# With VOXHARBOR_UNITY it compiles in batches too: a test file's helpers in
# its unnamed namespace must not clash with another test file's; helpers
# several files need belong in a shared test header.
function(vh_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE voxharbor_warnings ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(VOXHARBOR_UNITY)
    vh_unity(${name})
  endif()
  if(ARG_ONE_PROCESS)
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 600)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  else()
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 120)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  endif()
  # The ThreadSanitizer run builds only the tests that carry the label.
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VH_TSAN_TESTS ${name})
  endif()
endfunction()

include(GoogleTest)

# vh_folder_sources(VAR DIR): the library files of folder DIR (every .cpp/.c
# that does not end in _test.cpp), picked up anew on the next build.
function(vh_folder_sources var dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# vh_folder(NAME [DEPS targets...] [TEST_DEPS targets...] [SUBDIRS dirs...]
#           [TEST_SUBDIRS dirs...] [EXCLUDE files...] [EACH_TEST])
# The usual folder: every .cpp/.c file beside this CMakeLists that does not
# end in _test.cpp goes into the static library NAME, and every *_test.cpp
# into one test executable NAME_test. New files are picked up on the next
# build without editing the list. SUBDIRS are folders below this one that
# only sort the library's files by topic: their files join the same
# library and test executable. TEST_SUBDIRS are folders below this one
# built into libraries of their own (listed in DEPS or TEST_DEPS) whose
# tests still join NAME_test. EXCLUDE names files of these folders (paths
# from this CMakeLists' folder) that a library of their own builds
# instead, so that no file is compiled twice. The tests beside a library
# are unit tests and run as one process; EACH_TEST gives each its own
# process and CTest entry (slow tests that gain from running in parallel).
function(vh_folder name)
  cmake_parse_arguments(ARG "EACH_TEST" "TIMEOUT"
    "DEPS;TEST_DEPS;LABELS;SUBDIRS;TEST_SUBDIRS;EXCLUDE" ${ARGN})
  set(src_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(test_globs ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND src_globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cpp)
  endforeach()
  foreach(sub ${ARG_TEST_SUBDIRS})
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${src_globs})
  file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
  list(REMOVE_ITEM srcs ${tests})
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  vh_library(${name} SOURCES ${srcs} DEPS ${ARG_DEPS})
  if(tests)
    if(ARG_EACH_TEST)
      set(one_process "")
    else()
      set(one_process ONE_PROCESS)
    endif()
    vh_test(${name}_test SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS}
      TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABELS} ${one_process})
  endif()
endfunction()
