# Build helpers shared by every folder of the project.
#
#   velantrisk_library(<target> [DEPS <targets...>])
#       A static library from the .cpp files of the calling folder. Headers are
#       included from the project root ("platform/core/Cp1252.h").
#   velantrisk_tests(<target> LABEL <label> [DEPS <targets...>] [SOURCES <files...>])
#       A GoogleTest executable from the .cpp files of the calling folder (or SOURCES);
#       every TEST becomes a CTest test carrying LABEL.
#   velantrisk_benchmark(<target> SOURCES <files...> [DEPS <targets...>] [SMOKE_ARGS <args...>])
#       A Google Benchmark program. With VELANTRISK_BENCH_SMOKE it also runs once as a
#       test with SMOKE_ARGS (its smallest size).
#   velantrisk_fuzzer(<target> SOURCES <files...> [DEPS <targets...>])
#       A libFuzzer target under clang; under other compilers the same entry point is
#       linked to a small driver that replays the files named on the command line.

set(VELANTRISK_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

set(VELANTRISK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

if(VELANTRISK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# With VELANTRISK_FUZZ every library carries libFuzzer's coverage, so that the fuzz targets of the
# same tree see the paths their inputs take through the libraries (without it only the target's
# own file is instrumented and the fuzzer runs blind). CI builds its sanitizer tree this way and
# runs the fuzz targets from it, instead of building the libraries a second time for them. The
# test programs' own files, the tools and the benchmarks are never run by a fuzzer and go
# without the counters, which would only lengthen their compiles.
set(VELANTRISK_FUZZ_COVERAGE)
if(VELANTRISK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELANTRISK_FUZZ needs clang (libFuzzer comes with it)")
  endif()
  set(VELANTRISK_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
endif()

function(_velantrisk_pch_options target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a build time in the header, ccache can cache the files that use it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# A precompiled header is built once for each kind of target (the test programs, the test
# programs on Qt, the libraries on Qt), by a small target of its own that has the kind's options
# and no defines of its own, and every target of that kind of four files or more compiles with it.
# A target's own defines (a fixture folder, Qt's test-case folders) are new to the header and
# taken as they come. Targets of fewer files are faster without one.
#   kind: the owner's name; LIBS: what it links for its include folders and defines; OPTIONS:
#   its extra compile options; then the headers.
function(_velantrisk_pch target kind)
  cmake_parse_arguments(ARG "" "" "LIBS;OPTIONS;INCLUDES;HEADERS" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 4)
    return()
  endif()
  set(owner velantrisk_pch_${kind})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/${owner}.cpp)
    # Written only when it differs, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header's own file: nothing else.\n")
    add_library(${owner} OBJECT ${source})
    _velantrisk_common(${owner})
    target_compile_options(${owner} PRIVATE ${ARG_OPTIONS})
    target_include_directories(${owner} PRIVATE ${ARG_INCLUDES})
    target_link_libraries(${owner} PRIVATE ${ARG_LIBS})
    target_precompile_headers(${owner} PRIVATE ${ARG_HEADERS})
    _velantrisk_pch_options(${owner})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  _velantrisk_pch_options(${target})
endfunction()

# VELANTRISK_LIBRARY_OPTIONS: options for the libraries that do not draw on the screen (the
# engine, the zip writer, the platform's core and data layers). CI's tree gives them -O1: under
# the sanitizers the tests spend most of their time in these libraries, and -O1 runs them two to
# four times faster while it keeps the sanitizers and every check of the Debug build (no
# NDEBUG). The libraries on Qt stay as they are: their compiles go into Qt's headers, their
# tests' time into Qt's own code.
set(VELANTRISK_LIBRARY_OPTIONS "" CACHE STRING "Extra compile options of the libraries below the screen")

# With VELANTRISK_PCH the libraries on Qt, like the test programs, read Qt's widgets from a
# precompiled header.
set(VELANTRISK_SCREEN_PCH <QtWidgets> <algorithm> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <vector>)

function(_velantrisk_library_options target deps)
  set(screen ${deps})
  list(FILTER screen INCLUDE REGEX "^(Qt6::.*|desk|platform_ui)$")
  if(NOT screen)
    target_compile_options(${target} PRIVATE ${VELANTRISK_LIBRARY_OPTIONS})
  elseif(VELANTRISK_PCH)
    _velantrisk_pch(${target} screen LIBS Qt6::Widgets OPTIONS ${VELANTRISK_FUZZ_COVERAGE}
                    HEADERS ${VELANTRISK_SCREEN_PCH})
  endif()
endfunction()

# With VELANTRISK_PCH (CI's tree) every test program compiles GoogleTest, the standard headers
# and, for the programs on Qt, Qt's widgets once into a precompiled header instead of in each of
# its files. Only CI uses it: the other trees still show a file that misses an include.
set(VELANTRISK_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <chrono> <cstdint>
    <cstdio> <cstring> <filesystem> <fstream> <functional> <map> <memory> <optional> <set>
    <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(VELANTRISK_TEST_QT_PCH <QtWidgets> <QTest>)

# Whether any of the given libraries is Qt's or links Qt, through the project's libraries.
function(_velantrisk_on_qt result)
  set(found FALSE)
  set(seen)
  set(queue ${ARGN})
  while(queue AND NOT found)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^Qt6::")
      set(found TRUE)
    elseif(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(type ${lib} TYPE)
      if(NOT imported AND type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
      elseif(NOT imported)
        get_target_property(more ${lib} LINK_LIBRARIES)
      else()
        set(more)
      endif()
      if(more)
        list(APPEND queue ${more})
      endif()
    endif()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(velantrisk_test_pch target)
  if(NOT VELANTRISK_PCH)
    return()
  endif()
  # A program on Qt compiles as position-independent code, as Qt asks, and so must its header.
  get_target_property(libs ${target} LINK_LIBRARIES)
  _velantrisk_on_qt(on_qt ${libs})
  if(on_qt)
    # Not Qt6::Test itself: its defines name each test program's own folders.
    _velantrisk_pch(${target} test_qt LIBS GTest::gmock Qt6::Widgets
                    INCLUDES $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>
                    HEADERS ${VELANTRISK_TEST_PCH} ${VELANTRISK_TEST_QT_PCH})
  else()
    _velantrisk_pch(${target} test LIBS GTest::gmock HEADERS ${VELANTRISK_TEST_PCH})
  endif()
endfunction()

function(_velantrisk_common target)
  target_compile_options(${target} PRIVATE ${VELANTRISK_WARNINGS})
  target_include_directories(${target} PUBLIC ${VELANTRISK_ROOT})
endfunction()

function(velantrisk_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder that has only headers so far still gives a target to link against.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${VELANTRISK_ROOT})
    if(ARG_DEPS)
      target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  add_library(${target} STATIC ${sources})
  _velantrisk_common(${target})
  target_compile_options(${target} PRIVATE ${VELANTRISK_FUZZ_COVERAGE})
  _velantrisk_library_options(${target} "${ARG_DEPS}")
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

function(velantrisk_tests target)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  if("Qt6::Test" IN_LIST ARG_DEPS)
    list(APPEND sources ${VELANTRISK_ROOT}/tests/support/qt/LeakSuppressions.cpp)
  endif()
  add_executable(${target} ${sources})
  _velantrisk_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  velantrisk_test_pch(${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

function(velantrisk_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SMOKE_ARGS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _velantrisk_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  if(VELANTRISK_BENCH_SMOKE AND VELANTRISK_TESTS)
    add_test(NAME bench.${target} COMMAND ${target} ${ARG_SMOKE_ARGS})
    # The smoke runs are among the longest tests and come last in the list: a high cost starts
    # them first, so that on a machine of few cores none of them runs alone at the end.
    set_tests_properties(bench.${target} PROPERTIES LABELS bench COST 1000)
  endif()
endfunction()

function(velantrisk_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${ARG_SOURCES} ${VELANTRISK_ROOT}/tests/fuzz/ReplayDriver.cpp)
  endif()
  _velantrisk_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()
