# The browser landing pages of the sign-in and calendar listeners inline two
# WOFF2 fonts: the very files the pages use (ui/node_modules/@fontsource),
# turned into a C++ source at build time (cmake/embed_landing_fonts.cmake).
set(QBK_FONTSOURCE ${CMAKE_SOURCE_DIR}/ui/node_modules/@fontsource)
set(QBK_LANDING_SANS ${QBK_FONTSOURCE}/ibm-plex-sans/files/ibm-plex-sans-latin-400-normal.woff2)
set(QBK_LANDING_SERIF ${QBK_FONTSOURCE}/ibm-plex-serif/files/ibm-plex-serif-latin-400-normal.woff2)
foreach(font ${QBK_LANDING_SANS} ${QBK_LANDING_SERIF})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "Missing ${font}: run `npm ci` in ui/ (scripts/setup.sh does) before configuring.")
  endif()
endforeach()
set(QBK_LANDING_FONTS_CPP ${CMAKE_BINARY_DIR}/generated/landing_fonts.cpp)
add_custom_command(OUTPUT ${QBK_LANDING_FONTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DSANS=${QBK_LANDING_SANS} -DSERIF=${QBK_LANDING_SERIF} -DOUT=${QBK_LANDING_FONTS_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_landing_fonts.cmake
  DEPENDS ${QBK_LANDING_SANS} ${QBK_LANDING_SERIF} ${CMAKE_SOURCE_DIR}/cmake/embed_landing_fonts.cmake
  COMMENT "Embedding the landing pages' fonts"
  VERBATIM)
target_sources(qbk_oauth_loopback PRIVATE ${QBK_LANDING_FONTS_CPP})
