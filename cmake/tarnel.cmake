# Small helpers shared by the module CMakeLists.txt files.

# tarnel_module(NAME SOURCES ... LIBS ...)
# A static library tarnel_<NAME> from the given sources.
function(tarnel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT M_SOURCES)
    return()  # a module with no sources yet
  endif()
  add_library(tarnel_${name} STATIC ${M_SOURCES})
  target_include_directories(tarnel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tarnel_${name} PUBLIC ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY TARNEL_CORE_LIBS tarnel_${name})
endfunction()

# tarnel_test(NAME SOURCES ... LIBS ... [ENV var=value ...])
# A GoogleTest executable registered with ctest, one ctest entry per test.
function(tarnel_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARNEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()
