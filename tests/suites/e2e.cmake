# End-to-end tests: the real app driven through WebKitWebDriver (tests/e2e/README.md).
# Every tests/e2e/test_*.py module is one test, labelled "e2e".
file(GLOB QBK_E2E_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(module ${QBK_E2E_MODULES})
  get_filename_component(name ${module} NAME_WE)
  add_test(NAME e2e_${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run.sh ${name})
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "QBK_APP=$<TARGET_FILE:quillbrook>")
endforeach()
