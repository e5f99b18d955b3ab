# korvane_add_test_suite(<name> <dir>): one GoogleTest binary from every *_test.cpp under <dir>.
# One binary per layer keeps link time low; tests are discovered by ctest individually.
function(korvane_add_test_suite name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/tests/cpp/suite_main.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp)
  target_link_libraries(${name} PRIVATE korvane_core korvane_test_support GTest::gtest GTest::gmock)
  if(KORVANE_SANITIZE)
    # The undefined-behaviour checks give every check site a static record of pointers (hundreds of
    # thousands a unit): in a position-independent executable the loader rewrites them all at
    # start, about 0.9 GB of private memory for each test process. Linked at fixed addresses they
    # stay in the file, shared by every process that runs the suite, so ctest's parallel runs fit.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  if(KORVANE_SANITIZE OR KORVANE_TSAN)
    set(options_source ${CMAKE_SOURCE_DIR}/tests/cpp/sanitizer_options.cpp)
    target_sources(${name} PRIVATE ${options_source})
    if(KORVANE_TSAN)
      set_source_files_properties(${options_source} PROPERTIES COMPILE_DEFINITIONS
        "KORVANE_TSAN_SUPPRESSIONS=\"${CMAKE_SOURCE_DIR}/tests/tsan_suppressions.txt\"")
    endif()
  endif()
  # Labelled with the suite's name: a run can pick whole suites (ctest -L). A test that hangs
  # fails by name after 15 minutes, several times the slowest under a sanitizer.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} TIMEOUT 900
               ENVIRONMENT "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
