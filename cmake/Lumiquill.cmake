# Shared build settings and the helpers every subsystem directory uses.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
# Assertions stay on in every build we ship and test: the queue-confinement checks are cheap.
if(LUMIQUILL_FUZZ)
  # Fuzzing wants coverage and sanitizer checks more than speed of each run; -O1 with line tables
  # keeps the instrumented build about half as costly and its reports readable. A short smoke run
  # is mostly build time, so scripts/test asks for -O0.
  set(LUMIQUILL_FUZZ_OPTIMIZATION "-O1" CACHE STRING "Optimisation level of the fuzz build")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${LUMIQUILL_FUZZ_OPTIMIZATION} -gline-tables-only")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "${LUMIQUILL_FUZZ_OPTIMIZATION} -gline-tables-only")
else()
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1")
endif()

# About seventy test and benchmark programs are linked on every clean build: gold links them in
# half the time of the default linker (it comes with binutils, so it is always there).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT LUMIQUILL_SANITIZE AND NOT LUMIQUILL_SANITIZE_THREAD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=gold" LQ_HAVE_GOLD)
  if(LQ_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(lq_warnings INTERFACE)
target_compile_options(lq_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(LUMIQUILL_WERROR)
  target_compile_options(lq_warnings INTERFACE -Werror)
endif()

set(LQ_SANITIZER_OPTIONS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
if(LUMIQUILL_SANITIZE)
  add_compile_options(${LQ_SANITIZER_OPTIONS})
endif()
if(LUMIQUILL_SANITIZE OR LUMIQUILL_FUZZ)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees through the sanitizer instrumentation poorly and reports
    # moved-from std::variant members as maybe-uninitialized.
    target_compile_options(lq_warnings INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()
if(LUMIQUILL_SANITIZE_THREAD)
  if(LUMIQUILL_SANITIZE OR LUMIQUILL_FUZZ)
    message(FATAL_ERROR "LUMIQUILL_SANITIZE_THREAD cannot be combined with LUMIQUILL_SANITIZE or LUMIQUILL_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # ThreadSanitizer does not model fences (GCC refuses them under -Werror). Asio's fenced
  # blocks only back up the locks of its queues, which ThreadSanitizer does see.
  add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
endif()
if(LUMIQUILL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMIQUILL_FUZZ needs clang (CXX=clang++)")
  endif()
endif()
# In the fuzz build the subsystems (and the crypto layer, whose certificate parser is fuzzed) get
# sanitizers and coverage instrumentation; the rest of the platform layer (queues, sockets, D-Bus,
# settings, logging) is only driven by the targets, not fed their bytes, and is built plain,
# which halves the cost of the fuzz build. Only the fuzz executables link the fuzzer main.
set(LQ_FUZZ_PLAIN_LIBRARIES lq_platform lq_platform_testing lq_net lq_net_testing lq_platform_bluetooth
  lq_platform_bluetooth_testing lq_platform_dbus lq_platform_dbus_testing lq_platform_events
  lq_platform_events_testing lq_platform_workspace lq_platform_workspace_testing lq_keychain lq_platform_unicode
  lq_platform_ui lq_platform_ui_testing lq_qr lq_directlink_probe)
function(lq_fuzz_instrument name)
  if(LUMIQUILL_FUZZ AND NOT name IN_LIST LQ_FUZZ_PLAIN_LIBRARIES)
    target_compile_options(${name} PRIVATE ${LQ_SANITIZER_OPTIONS} -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# lq_library(NAME SOURCES ... DEPS ... [PRIVATE_DEPS ...])
function(lq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE lq_warnings ${ARG_PRIVATE_DEPS})
  lq_fuzz_instrument(${name})
  # Subsystem sources compile eight to a unit (they share most of what they include), so names
  # at file scope must differ between the files of one library. The platform layer, where
  # system and toolkit headers bring their macros, compiles file by file.
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/src/platform(/|$)")
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# lq_gtest(NAME SOURCES ... LIBS ... [LABELS ...] [ONE_PROCESS])
# One executable per call; each test case becomes its own CTest entry at test time. With
# ONE_PROCESS the whole executable is one CTest entry instead, for suites whose cases share a
# costly set-up that can exist once per process (a network-namespace lab, say).
if(LUMIQUILL_TESTS AND NOT LUMIQUILL_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# Test sources are compiled without optimisation and share one precompiled header of GoogleTest
# and the standard library: they are most of what a build compiles, and the code they test (the
# libraries) keeps the build type's optimisation.
set(LQ_TEST_COMPILE_OPTIONS -O0)
if(LUMIQUILL_TESTS AND NOT LUMIQUILL_FUZZ)
  # Written only when its text changes, so configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/lq_test_pch.cpp CONTENT "int lqTestPrecompiledHeaderAnchor;\n")
  add_library(lq_test_pch OBJECT ${CMAKE_BINARY_DIR}/lq_test_pch.cpp)
  target_link_libraries(lq_test_pch PRIVATE GTest::gmock)
  target_compile_options(lq_test_pch PRIVATE ${LQ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(lq_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map>
    <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility> <variant> <vector>)
endif()

# Sets `out` to TRUE when linking `libs` brings in Qt's widgets, directly or through our libraries.
function(lq_links_qt_widgets out)
  set(pending ${ARGN})
  set(seen)
  set(found FALSE)
  while(pending)
    list(POP_FRONT pending lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib STREQUAL "Qt6::Widgets")
      set(found TRUE)
      break()
    endif()
    if(TARGET ${lib} AND lib MATCHES "^lq_")
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(deps ${lib} LINK_LIBRARIES)
      endif()
      if(deps)
        list(APPEND pending ${deps})
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Qt is not built with ThreadSanitizer, and its own atomics and event dispatch show up as races
# in every program that runs its widgets: under LUMIQUILL_SANITIZE_THREAD such suites (those
# linking Qt's widgets, or labelled qt because they start a program that does) are built only
# on request and not registered with CTest.
function(lq_gtest name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  lq_links_qt_widgets(loads_qt ${ARG_LIBS})
  if(loads_qt AND NOT "qt" IN_LIST ARG_LABELS)
    list(APPEND ARG_LABELS qt)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lq_warnings GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${LQ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM lq_test_pch)
  # Test files of one executable are compiled together, eight at a time: they share most of
  # what they include and instantiate. Names at file scope must therefore differ between the
  # test files of one executable.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(LUMIQUILL_SANITIZE_THREAD AND "qt" IN_LIST ARG_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(props ENVIRONMENT "LQ_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    # Discovered tests take a property value only up to its first list separator: the labels
    # are set again, whole, once the tests are known.
    list(LENGTH ARG_LABELS label_count)
    if(label_count GREATER 1)
      set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${labels_file}
        "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\")\nendforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
  endif()
endfunction()

# lq_bench(NAME SOURCES ... LIBS ...)
function(lq_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lq_warnings benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY LQ_BENCH_TARGETS ${name})
endfunction()

# lq_fuzz(NAME SOURCES ... LIBS ...): a libFuzzer target; scripts/test smoke-runs every one.
function(lq_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lq_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  lq_fuzz_instrument(${name})
  set_property(GLOBAL APPEND PROPERTY LQ_FUZZ_TARGETS ${name})
endfunction()

# Adds every immediate subdirectory of the current directory that has a CMakeLists.txt,
# in a fixed order for the ones that others depend on, then the rest alphabetically.
function(lq_add_subdirectories)
  cmake_parse_arguments(ARG "" "" "FIRST" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(dirs)
  foreach(c IN LISTS children)
    get_filename_component(d ${c} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(SORT dirs)
  foreach(d IN LISTS ARG_FIRST)
    if(d IN_LIST dirs)
      add_subdirectory(${d})
      list(REMOVE_ITEM dirs ${d})
    endif()
  endforeach()
  foreach(d IN LISTS dirs)
    add_subdirectory(${d})
  endforeach()
endfunction()
