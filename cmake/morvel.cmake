# morvel_test(NAME sources... LIBS libs...): a GoogleTest executable run by CTest.
# Tests find the built strings database through MORVEL_DB and the built
# programs through MORVEL_BIN.
if(MORVEL_TESTS)
  add_library(morvel_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/test_main.cpp)
  target_link_libraries(morvel_test_main PUBLIC GTest::gtest)
endif()

function(morvel_test name)
  if(NOT MORVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} morvel_test_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testing)
  target_compile_definitions(${name} PRIVATE
    MORVEL_DB="${MORVEL_DB}" MORVEL_BIN="${CMAKE_BINARY_DIR}/bin"
    MORVEL_SOURCE="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} strings_database)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# morvel_program(NAME sources... LIBS libs...): one of the suite's programs.
function(morvel_program name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  add_dependencies(${name} strings_database)
  install(TARGETS ${name} DESTINATION bin)
endfunction()
