# End-to-end tests: the real app driven through WebKitWebDriver (tests/e2e/README.md).
# Every tests/e2e/test_*.py module is one test, labelled "e2e".
file(GLOB QBK_E2E_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(module ${QBK_E2E_MODULES})
  get_filename_component(name ${module} NAME_WE)
  # Each takes a desktop of its own, as the desktop tests do
  # (tests/desktop_lane.sh); they start before the shorter desktop tests, so
  # the lanes end together.
  add_test(NAME e2e_${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop_lane.sh ${CMAKE_SOURCE_DIR}/tests/e2e/run.sh ${name})
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_GROUPS desktop:1 COST 1000
    ENVIRONMENT "QBK_APP=$<TARGET_FILE:quillbrook>;QBK_DESKTOP_LOCK=${CMAKE_BINARY_DIR}/desktop-tests.lock")
endforeach()
