# vorn_module(<name> [DEPS <targets>...]): the static library vorn_<name> from every .cpp of the calling folder.
function(vorn_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(vorn_${name} STATIC ${srcs})
  target_include_directories(vorn_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vorn_${name} PUBLIC ${ARG_DEPS})
endfunction()

# vorn_tests(<name> [DEPS <targets>...]): one test program tests_<name> from every *_test.cpp of the calling
# folder; each GoogleTest case becomes a ctest entry. Tests run in Asia/Taipei.
function(vorn_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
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
