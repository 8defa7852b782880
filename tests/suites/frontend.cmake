# Front-end suites: Vitest units, and the built pages driven in headless
# Chromium under the real content-security policy.
find_program(QBK_NPM npm)
if(QBK_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  add_test(NAME frontend_unit
    COMMAND ${QBK_NPM} --prefix ${CMAKE_SOURCE_DIR}/ui run --silent test:unit)
  set_tests_properties(frontend_unit PROPERTIES LABELS frontend TIMEOUT 300)
endif()

# Needs ui/dist (scripts/build.sh builds it) and Debian's chromium.
if(QBK_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json AND EXISTS /usr/bin/chromium)
  add_test(NAME frontend_pages
    COMMAND ${QBK_NPM} --prefix ${CMAKE_SOURCE_DIR}/ui run --silent test:pages)
  set_tests_properties(frontend_pages PROPERTIES LABELS frontend TIMEOUT 600 RUN_SERIAL TRUE)
endif()
