# The fuzz target itself, compiled by clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer from
# the reader's own sources (nothing else of the project needs to build under clang). VORN_ROOT is the source root.
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
set(vorn_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_executable(fuzz_xlsx_reader
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader_fuzz.cpp
  ${VORN_ROOT}/src/core/xlsx_reader.cpp
  ${VORN_ROOT}/src/core/xlsx_sheet.cpp
  ${VORN_ROOT}/src/core/xlsx_xml.cpp
  ${VORN_ROOT}/src/core/big5.cpp
  ${VORN_ROOT}/src/platform/utf8.cpp)
target_compile_features(fuzz_xlsx_reader PRIVATE cxx_std_23)
target_include_directories(fuzz_xlsx_reader PRIVATE ${VORN_ROOT}/src)
target_include_directories(fuzz_xlsx_reader SYSTEM BEFORE PRIVATE ${CMAKE_CURRENT_LIST_DIR}/compat)
target_compile_options(fuzz_xlsx_reader PRIVATE ${vorn_fuzz_flags} -g -O1)
target_link_options(fuzz_xlsx_reader PRIVATE ${vorn_fuzz_flags})
target_link_libraries(fuzz_xlsx_reader PRIVATE ZLIB::ZLIB fmt::fmt)
