# Screen analysis: RandR monitors and JPEG encoding (libjpeg-turbo), for the
# platform layer only.
pkg_check_modules(QBK_SCREEN REQUIRED IMPORTED_TARGET xrandr libjpeg)
target_link_libraries(qbk_platform PRIVATE PkgConfig::QBK_SCREEN)
