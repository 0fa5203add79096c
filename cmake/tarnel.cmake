# Small helpers shared by the module CMakeLists.txt files.

# tarnel_layer_includes(TARGET)
# Headers are included by their path under src/ ("platform/base/log.hpp",
# "config/context.hpp" for the top-level config folder). No target sees all
# of src/: each folder is linked alone into a tree of its own under
# BUILD/layers/, which is the include directory of the folder's targets and
# reaches a target only through what it links. A library therefore sees its
# own headers and those of the layers it names, and an upward include fails
# to compile.
function(tarnel_layer_includes target)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^\\.\\.")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  string(REPLACE "/" "_" root_name ${rel})
  set(root ${CMAKE_BINARY_DIR}/layers/${root_name})
  # Made afresh at each configuration, so a moved checkout is never served
  # the headers of its old place.
  get_filename_component(parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${rel} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# tarnel_module(NAME SOURCES ... LIBS ...)
# A static library tarnel_<NAME> from the given sources; LIBS are the lower
# layers it uses (and so the only headers it can include besides its own).
function(tarnel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(tarnel_${name} STATIC ${M_SOURCES})
  tarnel_layer_includes(tarnel_${name})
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
