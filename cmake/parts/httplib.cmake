# cpp-httplib for the loopback servers of src/platform/ (Debian ships it as a
# compiled library; its pkg-config flags fix the class layout, so every user
# of httplib.h must get them). Only src/platform/ includes it, so it is
# private to the platform layer; the tests' own peers link it themselves.
pkg_check_modules(QBK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(qbk_platform PRIVATE PkgConfig::QBK_HTTPLIB)
