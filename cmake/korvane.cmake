# korvane_add_test_suite(<name> <dir>): one GoogleTest binary from every *_test.cpp under <dir>.
# One binary per layer keeps link time low; tests are discovered by ctest individually.
function(korvane_add_test_suite name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp)
  target_link_libraries(${name} PRIVATE korvane_core korvane_test_support GTest::gtest_main GTest::gmock)
  if(KORVANE_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp/sanitizer_options.cpp)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
