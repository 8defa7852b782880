# Installs Quillbrook like any desktop program: the executable, its menu
# entry, its icon in the hicolor theme, its AppStream metadata, a manual page
# and, in the Debian package, the copyright and changelog files.
#   cmake --install build                        -> /usr/local
#   cmake --install build --prefix ~/.local      -> a per-user install
#   (cd build && cpack -G DEB)                   -> quillbrook_<version>_amd64.deb
# The menu entry's Exec names the installed program, whatever prefix the
# install is given at install time.
include(GNUInstallDirs)
# `cpack` and the install target install what is built; they do not build
# every test program first (the run command builds only the program, the
# test command only what it runs).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(QBK_APP_ID com.quillbrook.app)
set(QBK_PACKAGE_MAINTAINER "The Quillbrook developers <maintainers@quillbrook.app>")

install(TARGETS quillbrook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed stripped, as the package has it (a twentieth of the build's
# size): the line tables and symbols are for the build folder's program.
# Every install does it, not only `cmake --install --strip`.
install(CODE "
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillbrook\"
                  COMMAND_ERROR_IS_FATAL ANY)")

# The prefix is known only when the install runs (`--prefix`, or /usr for the
# package), so the entry is written then.
install(CODE "
  set(QBK_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/data/${QBK_APP_ID}.desktop.in\")
  set(QBK_DESKTOP_OUTPUT \"${CMAKE_BINARY_DIR}/install/${QBK_APP_ID}.desktop\")
  set(QBK_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QBK_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT cmake/install_desktop_entry.cmake)

configure_file(data/${QBK_APP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/install/${QBK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/${QBK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages and the changelog are installed compressed, as Debian does;
# they are made when the build is configured, so an install needs nothing but
# the program built.
find_program(QBK_GZIP gzip REQUIRED)
function(qbk_gzip_at_configure input output)
  # A change of a source file configures again (configure_file's outputs are
  # tracked through their templates already).
  if(input MATCHES "^${CMAKE_SOURCE_DIR}/")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  endif()
  execute_process(COMMAND ${QBK_GZIP} -9n -c ${input} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
qbk_gzip_at_configure(${CMAKE_SOURCE_DIR}/data/quillbrook.1 ${CMAKE_BINARY_DIR}/install/quillbrook.1.gz)
# The changelog's date is the release's, not the build's: the package is the
# same whenever it is built.
execute_process(COMMAND date -u -R -d "${QBK_RELEASE_DATE}" OUTPUT_VARIABLE QBK_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(data/debian/changelog.in ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
qbk_gzip_at_configure(${CMAKE_BINARY_DIR}/install/changelog ${CMAKE_BINARY_DIR}/install/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/install/quillbrook.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/debian/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbrook)
set(CPACK_PACKAGE_VENDOR "Quillbrook")
set(CPACK_PACKAGE_CONTACT "${QBK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop assistant for dictation, meeting notes and interviews")
set(CPACK_PACKAGE_DESCRIPTION "Quillbrook is a desktop assistant for spoken work: dictation anywhere by
holding a key, notes of meetings from both sides of a call, a live interview
copilot and weekly figures of how you speak. It needs an account with its
service, where speech is transcribed and summarised.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The archive's section of the menu entry's category (Office): text, as
# for the other programs whose work is documents and notes; "sound" is for
# audio players and editors.
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillbrook.app")
# The shared libraries' packages, from dpkg-shlibdeps, plus what the program
# needs at run time that no library pulls in: the colour emoji font of its
# messages, and the GL drivers the web process renders with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, libgl1-mesa-dri")
# The sound server the recordings come from, and the keyring that guards the
# sign-in: a desktop has them; a minimal system may not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
