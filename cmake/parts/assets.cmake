# Embeds the front-end folder into the executable as a table of
# Brotli-compressed files (src/shell/assets.hpp). The folder is ui/dist once the
# front-end is built (scripts/build.sh runs `npm run build` first), else the
# small page set of the tests (tests/pages), which exercises the bridge.
pkg_check_modules(QBK_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(qbk_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(qbk_embed_assets PRIVATE PkgConfig::QBK_BROTLIENC)

if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  set(QBK_ASSETS_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
else()
  set(QBK_ASSETS_DIR ${CMAKE_SOURCE_DIR}/tests/pages)
endif()
message(STATUS "Embedded pages: ${QBK_ASSETS_DIR}")

file(GLOB_RECURSE QBK_ASSET_FILES CONFIGURE_DEPENDS ${QBK_ASSETS_DIR}/*)
set(QBK_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(OUTPUT ${QBK_ASSETS_CPP}
  COMMAND qbk_embed_assets ${QBK_ASSETS_DIR} ${QBK_ASSETS_CPP}
  DEPENDS qbk_embed_assets ${QBK_ASSET_FILES}
  COMMENT "Embedding the pages of ${QBK_ASSETS_DIR}"
  VERBATIM)
target_sources(qbk_shell PRIVATE ${QBK_ASSETS_CPP})
