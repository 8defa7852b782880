# ICU behind src/platform/unicode.hpp (used by the speaking metrics): full
# Unicode lower-casing and the White_Space, Alphabetic and number properties
# of words. Linked to the platform layer only, like every OS package.
pkg_check_modules(QBK_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(qbk_platform PRIVATE PkgConfig::QBK_ICU)
