# zorvo_add_test(NAME source... [LIBS lib...])
# Builds a GoogleTest executable around the shared Qt test main (a QApplication on the offscreen
# platform exists for every test) and registers its tests with CTest, headless.
# Include it from any tests/*/CMakeLists.txt:
#   include(${CMAKE_SOURCE_DIR}/tests/common/zorvo_test.cmake)
# Each executable's tests carry its name as a label: ctest -L NAME runs them.
include_guard(GLOBAL)
include(GoogleTest)

function(zorvo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LIBS")
  set(common ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${common}/qt_test_main.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest Qt6::Core Qt6::Gui Qt6::Widgets ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${common})
  # gtest_discover_tests splits a list inside a property value, so each variable goes
  # through a property of its own.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT QT_QPA_PLATFORM=offscreen
      ENVIRONMENT_MODIFICATION SDL_AUDIODRIVER=set:dummy
      LABELS ${name})
endfunction()
