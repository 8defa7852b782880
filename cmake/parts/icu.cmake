# ICU for the speaking metrics (src/speech_metrics): full Unicode lower-casing
# and the White_Space, Alphabetic and number properties of words.
pkg_check_modules(QBK_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(qbk_features PRIVATE PkgConfig::QBK_ICU)
