# Run by `cmake --install` (and by cpack): writes the menu entry with the
# installed program's path and installs it. CMAKE_INSTALL_PREFIX is the
# prefix of this install; DESTDIR, when set, is honoured by file(INSTALL).
set(exec "${CMAKE_INSTALL_PREFIX}/${QBK_INSTALL_BINDIR}/quillbrook")
# The Exec key's quoting: a path with a blank or a reserved character goes in
# double quotes with ", `, $ and \ escaped by a backslash, and a % doubled;
# the key file's own escapes then double every backslash.
if(exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`=%[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
set(QBK_DESKTOP_EXEC "${exec}")
configure_file("${QBK_DESKTOP_TEMPLATE}" "${QBK_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QBK_INSTALL_DATADIR}/applications" TYPE FILE
     FILES "${QBK_DESKTOP_OUTPUT}")
