# libFuzzer targets, built with clang: fuzz/<name>_fuzz.cpp plus the pure
# sources listed, one per line relative to the repo, in fuzz/<name>.sources.
pkg_check_modules(QBK_FUZZ_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
file(GLOB QBK_FUZZ_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(file ${QBK_FUZZ_FILES})
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" stem ${name})
  file(STRINGS ${CMAKE_SOURCE_DIR}/fuzz/${stem}.sources srcs)
  list(TRANSFORM srcs PREPEND ${CMAKE_SOURCE_DIR}/)
  add_executable(${name} ${file} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto PkgConfig::SODIUM
    PkgConfig::QBK_FUZZ_GLIB)
endforeach()
