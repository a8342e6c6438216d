# ostrel's configuration file store and value syntax: programs on
# ostrel_core alone, no PC/SC fake. The store tests work on real files in
# temporary directories; some run parts as uid 65534 or in a private mount
# namespace, which needs root.
foreach(ostrel_test test_config_store test_value_syntax)
  add_executable(${ostrel_test} ${CMAKE_CURRENT_LIST_DIR}/${ostrel_test}.cpp)
  target_compile_definitions(${ostrel_test} PRIVATE
    CONFIG_STORE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/config_store")
  target_link_libraries(${ostrel_test} PRIVATE ostrel_core GTest::gtest_main)
  zelkor_sanitize(${ostrel_test})
  add_test(NAME ${ostrel_test} COMMAND ${ostrel_test})
  set_tests_properties(${ostrel_test} PROPERTIES TIMEOUT 120)
endforeach()
