# Paths here are the project's own (PROJECT_SOURCE_DIR), so that another build can add this one
# with add_subdirectory.

# Unity batches: a target's sources are compiled a batch at a time (one translation unit of up to
# QOR_UNITY_BATCH files), which parses the shared headers once a batch. Two files whose file-local
# names (anonymous namespaces, statics) clash cannot share a batch: cmake/UnityLevels.txt puts such a
# file on a level of its own (path, then level; unlisted files are on level 0), batches only hold
# files of one level, and a file on level "skip" compiles alone. After adding or editing sources,
# `python3 cmake/UnityLevels.py . > cmake/UnityLevels.txt` works the levels out again; a clash it
# misses shows as a redefinition in a Unity/*.cxx build: give the file named in the error a level
# of its own.
set(QOR_UNITY_BATCH 16)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/UnityLevels.txt qor_unity_lines REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/UnityLevels.txt)
foreach(line ${qor_unity_lines})
  string(REGEX MATCH "^([^ ]+) +([0-9]+|skip)$" matched "${line}")
  if(matched)
    set(qor_unity_level_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
function(qor_unity target)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    set(level 0)
    if(DEFINED qor_unity_level_${rel})
      set(level ${qor_unity_level_${rel}})
    endif()
    if(level STREQUAL "skip")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    if(NOT DEFINED count_${level})
      set(count_${level} 0)
    endif()
    math(EXPR batch "${count_${level}} / ${QOR_UNITY_BATCH}")
    math(EXPR count_${level} "${count_${level}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${target}_${level}_${batch}")
  endforeach()
endfunction()

# A library from every .cpp below the listed folders (or the listed .cpp files), so that adding a
# source file needs no edit here. Arguments after the folders are what it links; sources named
# after EXCLUDE (paths relative to the project) are left out.
function(qor_library name dirs)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  set(sources)
  foreach(dir ${dirs})
    if(dir MATCHES "\\.cpp$")
      list(APPEND sources ${PROJECT_SOURCE_DIR}/${dir})
    else()
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
      list(APPEND sources ${found})
    endif()
  endforeach()
  foreach(excluded ${arg_EXCLUDE})
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/${excluded})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/game/main/Main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})
    qor_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# One test program per folder of tests (tests/engine/render/... -> test_engine_render, tests/platform
# -> test_platform), with tests/support linked into each: every program links the whole engine, so
# few programs keep the build's links and its size small. ctest runs each suite as one entry
# (cmake/TestSuites.cmake); one test alone runs with the program's --gtest_filter.
function(qor_tests dir)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/support/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*Test.cpp)
  list(FILTER tests EXCLUDE REGEX "/${dir}/support/")
  add_library(qor_test_support STATIC ${support} ${PROJECT_SOURCE_DIR}/${dir}/support/TestMain.cpp)
  target_link_libraries(qor_test_support PUBLIC ${ARGN} GTest::gtest GTest::gmock)
  target_compile_definitions(qor_test_support PRIVATE QOR_SOURCE_TREE="${PROJECT_SOURCE_DIR}")
  qor_unity(qor_test_support)
  set(programs)
  foreach(test ${tests})
    qor_test_program(${test} target)
    list(APPEND programs ${target})
    list(APPEND sources_${target} ${test})
    # Suites that read what the X server shows run on a server of their own (TestSuites.cmake).
    file(STRINGS ${test} reads_screen REGEX "#include \"tests/support/Screen.h\"")
    if(reads_screen)
      file(STRINGS ${test} declared REGEX "^TEST(_F|_P)?\\(")
      foreach(line ${declared})
        string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+).*$" "\\2" suite "${line}")
        list(APPEND screen_${target} ${suite})
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES programs)
  foreach(target ${programs})
    add_executable(${target} ${sources_${target}})
    target_link_libraries(${target} PRIVATE qor_test_support)
    qor_unity(${target})
    # A sanitized program's start is mostly the loader's relocations: a fixed address has none.
    if(QOR_SANITIZE)
      target_link_options(${target} PRIVATE -no-pie)
    endif()
    set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(screen ${CMAKE_CURRENT_BINARY_DIR}/${target}_screen.txt)
    list(REMOVE_DUPLICATES screen_${target})
    list(JOIN screen_${target} "\n" screen_list)
    file(WRITE ${screen} "${screen_list}\n")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUTPUT=${suites}
              -DSCREEN_SUITES=${screen} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake
      VERBATIM)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake
      "if(EXISTS \"${suites}\")\n  include(\"${suites}\")\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  endforeach()
endfunction()

# The test program that holds a test file (a path below the project, or absolute): named after the
# file's first two folders below tests/ (one for a file directly in a top folder).
function(qor_test_program file out)
  get_filename_component(file ${file} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${file})
  string(REPLACE "/" ";" parts ${rel})
  list(LENGTH parts count)
  if(count GREATER 2)
    list(SUBLIST parts 0 2 parts)
  else()
    list(SUBLIST parts 0 1 parts)
  endif()
  string(JOIN "_" name ${parts})
  set(${out} test_${name} PARENT_SCOPE)
endfunction()

# One Google Benchmark program per folder in bench/ (bench/core -> bench_core), one per subsystem.
function(qor_benchmarks dir)
  file(GLOB folders LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${dir}/*)
  foreach(folder ${folders})
    if(IS_DIRECTORY ${folder})
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
      if(sources)
        get_filename_component(name ${folder} NAME)
        add_executable(bench_${name} ${sources})
        target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark_main ZLIB::ZLIB)
        qor_unity(bench_${name})
      endif()
    endif()
  endforeach()
endfunction()
