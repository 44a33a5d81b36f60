# zorvo_add_test(NAME source... [LIBS lib...])
# Builds a GoogleTest executable around the shared Qt test main (a QApplication on the offscreen
# platform exists for every test) and registers its tests with CTest, headless.
include_guard(GLOBAL)
include(GoogleTest)

set(ZORVO_TEST_MAIN ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp)
set(ZORVO_TEST_ENVIRONMENT
  QT_QPA_PLATFORM=offscreen
  SDL_AUDIODRIVER=dummy)

function(zorvo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LIBS")
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${ZORVO_TEST_MAIN})
  target_link_libraries(${name} PRIVATE GTest::gtest Qt6::Core Qt6::Gui Qt6::Widgets ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ZORVO_TEST_ENVIRONMENT}")
endfunction()
