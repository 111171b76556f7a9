# vorn_module(<name> [DEPS <targets>...] [EXCLUDE <files>...]): the static library vorn_<name> from every .cpp of
# the calling folder, except the EXCLUDE files and those already given to vorn_store/vorn_base in this folder.
function(vorn_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  get_directory_property(taken VORN_TAKEN_SOURCES)
  foreach(f ${ARG_EXCLUDE} ${taken})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NOT srcs)
    # A folder whose files all went to part libraries so far: the module only gathers its dependencies.
    add_library(vorn_${name} INTERFACE)
    target_include_directories(vorn_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(vorn_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(vorn_${name} STATIC ${srcs})
  target_include_directories(vorn_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vorn_${name} PUBLIC ${ARG_DEPS})
endfunction()

# vorn_part(<target> FILES <files>... [DEPS <targets>...]): a small library made of some files of the calling
# folder, for the pieces of a higher subsystem that a lower layer needs (for instance the group helpers that the
# database migrations call). It may depend only on layers below the caller of the piece. The folder's
# vorn_module leaves these files out and links the part.
function(vorn_part target)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS" ${ARGN})
  set(srcs "")
  foreach(f ${ARG_FILES})
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  get_directory_property(taken VORN_TAKEN_SOURCES)
  list(APPEND taken ${ARG_FILES})
  set_directory_properties(PROPERTIES VORN_TAKEN_SOURCES "${taken}")
endfunction()

# vorn_tests(<name> [DEPS <targets>...]): one test program tests_<name> from every *_test.cpp of the calling
# folder; each GoogleTest case becomes a ctest entry. The test main pins the time zone to Asia/Taipei. A file
# named *_posix_test.cpp tests what only POSIX does and is left out of the Windows build; *_windows_test.cpp the
# other way round.
function(vorn_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix_test\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_windows_test\\.cpp$")
  endif()
  add_executable(tests_${name} ${srcs})
  target_link_libraries(tests_${name} PRIVATE ${ARG_DEPS} vorn_test_support GTest::gtest GTest::gmock vorn_test_main)
  gtest_discover_tests(tests_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# vorn_bench(<name> [DEPS <targets>...]): the benchmark program bench_<name> from bench/<name>.cpp.
function(vorn_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
