# ICU for the speaking metrics (src/speech_metrics): full Unicode lower-casing
# and the White_Space, Alphabetic and number properties of words.
pkg_check_modules(QBK_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(qbk_features PRIVATE PkgConfig::QBK_ICU)
# The platform layer's Unicode case mapping (src/platform/icu) for the
# interview copilot's question and hallucination rules.
target_link_libraries(qbk_platform PRIVATE PkgConfig::QBK_ICU)
