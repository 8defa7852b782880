# The key that signs releases: the Base64 of the two-line minisign public key
# file. A build without one cannot install updates (and says so).
set(QBK_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public key that signs releases")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/updater/updater.cpp PROPERTIES
  COMPILE_DEFINITIONS "QBK_UPDATER_PUBKEY=\"${QBK_UPDATER_PUBKEY}\"")
