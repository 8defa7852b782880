# Debian's libstb-dev ships the stb implementations compiled in libstb, so no
# translation unit of ours defines STB_*_IMPLEMENTATION.
pkg_check_modules(QBK_STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(qbk_platform PRIVATE PkgConfig::QBK_STB)
