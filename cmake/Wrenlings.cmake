# wrenlings_module(<target> [FEATURES] [EXCLUDE file.cpp ...] [DEPS ...]): a static library from every .cpp in the
# current folder (with FEATURES, in its feature folders too) but the excluded ones.
function(wrenlings_module target)
  cmake_parse_arguments(ARG "FEATURES" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_FEATURES)
    file(GLOB feature_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
    list(APPEND sources ${feature_sources})
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# wrenlings_tests(<folder> LIBS ...): one GoogleTest executable per *Test.cpp under tests/<folder> and its feature
# folders.
function(wrenlings_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*Test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*/*Test.cpp)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    add_executable(${name} ${test_source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} wrenlings_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      WRENLINGS_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      WRENLINGS_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
      WRENLINGS_BUNDLE_DIR="${WRENLINGS_BUNDLE_DIR}")
    add_dependencies(${name} wrenlings_bundle)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${folder} ENVIRONMENT "${ARG_ENV}")
  endforeach()
endfunction()
