# qvd_collect_sources(DIR OUT): the .cpp/.c files of DIR and its topic folders. A folder with its own
# CMakeLists.txt is another module (src/dataset/ocx beside src/dataset/facade), so the walk stops there.
function(qvd_collect_sources dir out)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND NOT EXISTS ${child}/CMakeLists.txt)
      qvd_collect_sources(${child} nested)
      list(APPEND found ${nested})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qvd_add_module(NAME [SHARED] DEPS ...): one folder, one target; its public headers live in include/.
function(qvd_add_module name)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  qvd_collect_sources(${CMAKE_CURRENT_SOURCE_DIR} sources)
  if(NOT sources)
    # A module whose Parts have not landed yet: headers only, so its dependants already link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# qvd_add_test_folder(NAME DEPS ...): every *Test.cpp of the folder in one GoogleTest program.
function(qvd_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QVD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QVD_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QVD_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
