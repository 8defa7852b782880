# cpp-httplib for the loopback servers of src/platform/ (Debian ships it as a
# compiled library; its pkg-config flags fix the class layout, so every user
# of httplib.h must get them).
pkg_check_modules(QBK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(qbk PUBLIC PkgConfig::QBK_HTTPLIB)
