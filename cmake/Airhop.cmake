# Helpers shared by every folder's CMakeLists.txt.

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order.
function(airhop_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Parsing headers costs a source more than its own code: the standard library's for every source,
# gtest's and gmock's for every test source. Each is parsed once into a precompiled header, made by
# its own target with the flags of those that use it: airhop_library_pch (a static library like
# ours) for our static libraries, airhop_test_pch (an executable) with gtest and gmock added for
# every test program. The top folder makes them before any other folder's targets; the libraries
# take theirs in airhop_library_units(). A precompiled header holds its build folder's paths, so a
# source compiled with one never comes from the compiler cache in another clone: scripts/test turns
# both off once the cache holds a build.
option(AIRHOP_TEST_PCH "Precompile gtest, gmock and the standard headers once for every test program" ON)
option(AIRHOP_LIBRARY_PCH "Precompile the standard headers once for every static library of ours" ON)
set(AIRHOP_STD_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <unordered_map> <utility> <vector>)
function(airhop_add_pch)
  set(test_pch ${AIRHOP_TEST_PCH})
  if(NOT AIRHOP_TESTS)
    set(test_pch OFF)
  endif()
  if(NOT test_pch AND NOT AIRHOP_LIBRARY_PCH)
    return()
  endif()
  # ccache compiles a source that uses a precompiled header uncached unless told that the header's
  # macros and time stamps may be trusted; nothing here reads __DATE__ or __TIME__.
  foreach(lang C CXX)
    set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
    if(launcher MATCHES "(^|/)ccache$")
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
          ${launcher})
      set(CMAKE_${lang}_COMPILER_LAUNCHER "${CMAKE_${lang}_COMPILER_LAUNCHER}" PARENT_SCOPE)
    endif()
  endforeach()
  # Only C++ sources take the headers: a library's C sources compile as they are.
  set(std_headers)
  foreach(header ${AIRHOP_STD_PCH_HEADERS})
    list(APPEND std_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  if(AIRHOP_LIBRARY_PCH)
    set(src ${CMAKE_BINARY_DIR}/airhop_library_pch.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// The standard headers every library source is compiled with.\n")
    add_library(airhop_library_pch STATIC EXCLUDE_FROM_ALL ${src})
    target_precompile_headers(airhop_library_pch PRIVATE ${std_headers})
  endif()
  if(test_pch)
    set(src ${CMAKE_BINARY_DIR}/airhop_test_pch.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
    add_executable(airhop_test_pch EXCLUDE_FROM_ALL ${src})
    target_link_libraries(airhop_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(airhop_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${std_headers})
    # Qt's targets compile their users as position-independent code, not as executables: every test
    # program is, so that one header serves those with Qt and those without.
    target_compile_options(airhop_test_pch PRIVATE -fPIC)
    airhop_test_code_options(airhop_test_pch)
  endif()
endfunction()

# A test program's sources compile in batches, each one unit that includes up to
# AIRHOP_TEST_UNITY_BATCH of them: a test source costs the compiler more in the headers it shares
# with its neighbours (the code under test, the standard library, gmock's templates) than in its own
# cases, and each unit is parsed once. CMake's own UNITY_BUILD includes the sources by absolute
# path, so every test's __FILE__ holds the clone's path and ccache cannot share the unit between two
# clones; these units name them relative to the top folder (on every test program's include path),
# so a unit compiles from the cache in any clone. The sources of one unit are one translation unit:
# helpers in an anonymous namespace or declared static must not have the same name in two sources
# of one program (share one in the folder's testing/ header), and `testing::X` written inside a
# namespace of ours may find a neighbour's nested `testing` first (write `::airhop::testing::X`). A
# source that must stay alone (one that replaces the global allocation functions, say) is marked as
# for CMake's own unity builds, before airhop_test:
#   set_source_files_properties(x_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Sets `out` to what the program compiles.
set(AIRHOP_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together as one unit (1: each alone)")
function(airhop_test_units name out)
  airhop_units(${name} units ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR} ${AIRHOP_TEST_UNITY_BATCH} ${ARGN})
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# airhop_units(name out source_dir binary_dir batch sources...): the units above, for the sources of
# a target made in source_dir (whose source properties say which stay alone), written to binary_dir.
function(airhop_units name out source_dir binary_dir batch)
  set(sources ${ARGN})
  set(cpp)
  set(rest)
  foreach(src ${sources})
    # A relative name is looked up in the calling folder, whichever DIRECTORY is named.
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    get_source_file_property(alone ${path} DIRECTORY ${source_dir} SKIP_UNITY_BUILD_INCLUSION)
    if(src MATCHES "\\.cpp$" AND NOT alone)
      list(APPEND cpp ${src})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  list(LENGTH cpp count)
  if(batch LESS 2 OR count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  # As many units as the batch size asks for, of even size: nine sources make two units of five and
  # four, not one of eight and one alone.
  math(EXPR unit_count "(${count} + ${batch} - 1) / ${batch}")
  math(EXPR unit_size "(${count} + ${unit_count} - 1) / ${unit_count}")
  set(units)
  set(lines)
  set(in_unit 0)
  list(LENGTH cpp left)
  foreach(src ${cpp})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE below_top)
    if(below_top)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
    endif()
    string(APPEND lines "#include \"${path}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    math(EXPR left "${left} - 1")
    if(in_unit EQUAL unit_size OR left EQUAL 0)
      list(LENGTH units index)
      set(unit ${binary_dir}/${name}_unit_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${lines}")
      list(APPEND units ${unit})
      set(lines)
      set(in_unit 0)
    endif()
  endforeach()
  set(${out} ${units} ${rest} PARENT_SCOPE)
endfunction()

# The static libraries of ours compile in the same units as the test programs, by the same rules
# (a source that must stay alone is marked SKIP_UNITY_BUILD_INCLUSION in its folder): they are about
# half of a cold build's compiles, paid once more in each sanitizer build. Each takes the standard
# headers precompiled (airhop_add_pch). A fuzz target's instrumented copy of a library compiles the
# library's own units, without the precompiled header (its flags differ). Called by the top folder
# once every target exists.
set(AIRHOP_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library sources compiled together as one unit (1: each alone)")
function(airhop_library_units)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(copies)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(original ${target} AIRHOP_FUZZ_COPY_OF)
      if(NOT type STREQUAL "STATIC_LIBRARY")
        continue()
      elseif(original)
        list(APPEND copies ${target})
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(binary_dir ${target} BINARY_DIR)
      airhop_units(${target} units ${dir} ${binary_dir} ${AIRHOP_LIBRARY_UNITY_BATCH} ${sources})
      set_property(TARGET ${target} PROPERTY SOURCES ${units})
      target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
      if(TARGET airhop_library_pch AND NOT target STREQUAL "airhop_library_pch")
        target_precompile_headers(${target} REUSE_FROM airhop_library_pch)
        # The header is C++ alone: a C source among the library's (generated protocol code) would ask
        # for a C one that is never made, and the build would not configure.
        foreach(src ${units})
          if(src MATCHES "\\.c$")
            set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  foreach(copy ${copies})
    get_target_property(original ${copy} AIRHOP_FUZZ_COPY_OF)
    get_target_property(dir ${original} SOURCE_DIR)
    get_target_property(sources ${original} SOURCES)
    set(absolute)
    foreach(src ${sources})
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
      list(APPEND absolute ${path})
    endforeach()
    set_property(TARGET ${copy} PROPERTY SOURCES ${absolute})
    target_include_directories(${copy} PRIVATE ${CMAKE_SOURCE_DIR})
  endforeach()
endfunction()

# Where the build optimises, a test program's own sources are not optimised: they run once per case
# and wait on the code they test, and they are the largest part of what the build compiles (at -O2
# nearly twice what they cost at -O1, at -O1 two fifths more than at -O0). The libraries, programs,
# test peers and benchmarks keep the build's level.
set(AIRHOP_TEST_CODE_OPTIMIZATION -O0 CACHE STRING
    "The optimisation of the test programs' own sources in an optimised build (empty: the build's)")
function(airhop_test_code_options target)
  if(AIRHOP_TEST_CODE_OPTIMIZATION)
    target_compile_options(${target} PRIVATE
                           "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${AIRHOP_TEST_CODE_OPTIMIZATION}>")
  endif()
endfunction()

# airhop_test(NAME SOURCES a_test.cpp ... LIBS lib ... [LABELS label ...] [RESOURCE_LOCK name]
#             [PRIVATE_NETWORK] [PRIVATE_PROCESSES] [HEAVY] [TIMEOUT seconds] [PROCESSORS n])
# One gtest executable; its cases are listed to ctest one by one when ctest runs, so each case is a
# process of its own. PRIVATE_NETWORK puts each such process, before main, in a network of its own
# (tests/support/private_network.h): tests that open projector or PC addresses or fixed ports need
# it. PRIVATE_PROCESSES puts each in a process namespace of its own (tests/support/
# private_processes.h): tests whose code finds or signals the user's processes by name need it.
# RESOURCE_LOCK keeps cases that share something else fixed from running at the same time.
# TIMEOUT (default 120) bounds a case that hangs; raise it for cases that are long on a busy machine
# or under a sanitizer, never to wait for something. PROCESSORS makes ctest count a case as that many
# of its parallel slots (at most all of them), so that fewer cases run beside one that must keep pace
# with a clock. HEAVY marks programs whose every case runs whole programs (an X server, the projector
# peer, the engine, the service, an installer...): ctest counts such a case as two slots, three under a
# sanitizer, which makes each of those programs several times slower; a phase then never starts all
# of them at once, where they starved each other into their time-outs. ctest also starts those cases
# before the others (COST; the rest follow by the times a phase's earlier run left, scripts/test):
# they are the longest, and a phase that came to them last, in the order of the folders, ended with
# a few of them running alone while the rest of the machine sat idle.
function(airhop_test name)
  if(NOT AIRHOP_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "PRIVATE_NETWORK;PRIVATE_PROCESSES;HEAVY" "RESOURCE_LOCK;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  airhop_test_units(${name} units ${T_SOURCES})
  add_executable(${name} ${units})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  airhop_test_code_options(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} airhop_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(TARGET airhop_test_pch)
    target_precompile_headers(${name} REUSE_FROM airhop_test_pch)
    target_compile_options(${name} PRIVATE -fPIC)
  endif()
  if(T_PRIVATE_NETWORK)
    target_link_libraries(${name} PRIVATE airhop_private_network_main)
  endif()
  if(T_PRIVATE_PROCESSES)
    target_link_libraries(${name} PRIVATE airhop_private_processes_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if("threads" IN_LIST T_LABELS)
    # The ThreadSanitizer build makes only these (airhop_threads_tests, in the top folder).
    set_property(GLOBAL APPEND PROPERTY AIRHOP_THREADS_TESTS ${name})
  endif()
  if(T_LABELS)
    # The properties pass through a generated script that splits lists, so several labels become one,
    # joined by "+"; ctest's -L and -LE take regular expressions, so each part still selects the test.
    string(JOIN "+" label ${T_LABELS})
    list(APPEND props LABELS "${label}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_HEAVY)
    set(heavy 2)
    if(AIRHOP_SANITIZE)
      set(heavy 3)
    endif()
    if(NOT T_PROCESSORS OR T_PROCESSORS LESS heavy)
      set(T_PROCESSORS ${heavy})
    endif()
    list(APPEND props COST 30)
  endif()
  if(T_PROCESSORS)
    list(APPEND props PROCESSORS ${T_PROCESSORS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# The fuzz build's copy of a static library of ours: the same sources, compiled with libFuzzer's
# coverage instrumentation and the sanitizers, so that the fuzzer is guided through, and checks, the
# library's code rather than only its harness. Sets `out` to the copy's name, or to `lib` itself
# when it is no static library built here (a system library, an imported target).
function(airhop_fuzz_instrumented lib out)
  set(${out} ${lib} PARENT_SCOPE)
  if(NOT TARGET ${lib})
    return()
  endif()
  get_target_property(type ${lib} TYPE)
  get_target_property(imported ${lib} IMPORTED)
  if(NOT type STREQUAL "STATIC_LIBRARY" OR imported)
    return()
  endif()
  set(copy ${lib}_fuzzcov)
  set(${out} ${copy} PARENT_SCOPE)
  if(TARGET ${copy})
    return()
  endif()
  get_target_property(dir ${lib} SOURCE_DIR)
  get_target_property(sources ${lib} SOURCES)
  set(absolute)
  foreach(src ${sources})
    if(IS_ABSOLUTE "${src}")
      list(APPEND absolute "${src}")
    else()
      list(APPEND absolute "${dir}/${src}")
    endif()
  endforeach()
  add_library(${copy} STATIC EXCLUDE_FROM_ALL ${absolute})
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_INCLUDE_DIRECTORIES
               INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${lib} ${prop})
    if(value)
      set_property(TARGET ${copy} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(links ${lib} LINK_LIBRARIES)
  if(links)
    target_link_libraries(${copy} PUBLIC ${links})
  endif()
  target_compile_options(${copy} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  set_property(TARGET ${copy} PROPERTY AIRHOP_FUZZ_COPY_OF ${lib})
endfunction()

# airhop_fuzz(NAME SOURCES fuzz.cpp ... LIBS lib ... CORPUS dir)
# A libFuzzer target, built only with AIRHOP_FUZZ=ON under clang. The static libraries of ours in
# LIBS are linked as instrumented copies (airhop_fuzz_instrumented). ctest runs the target for
# $AIRHOP_FUZZ_SECONDS (default 60) from the seed corpus CORPUS, labelled fuzz, and writes its
# coverage to fuzz/NAME.coverage (printed by scripts/test's fuzz phase).
function(airhop_fuzz name)
  if(NOT AIRHOP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "airhop_fuzz(${name}): every fuzz target needs a seed corpus (CORPUS)")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  foreach(lib ${F_LIBS})
    airhop_fuzz_instrumented(${lib} linked)
    target_link_libraries(${name} PRIVATE ${linked})
  endforeach()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(seconds $ENV{AIRHOP_FUZZ_SECONDS})
  if(NOT seconds)
    set(seconds 60)
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/${name}_corpus)
  add_test(NAME fuzz.${name}
           COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/fuzz_run.sh $<TARGET_FILE:${name}> ${seconds}
                   ${CMAKE_BINARY_DIR}/fuzz/${name}.coverage ${CMAKE_BINARY_DIR}/fuzz/${name}_corpus ${F_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# airhop_bench(NAME SOURCES b.cpp ... LIBS lib ...): a Google Benchmark program in build/bench.
function(airhop_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
include(AirhopVersion)
