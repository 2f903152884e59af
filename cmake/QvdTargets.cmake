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

# qvd_describe_interfaces(LIBRARY HEADER TYPELIB DEPS ...): at build time, writes <name>.interfaces.json beside
# LIBRARY (a COM server library): the description of the type library TYPELIB (a TqvdTypeLibInfo that HEADER
# declares), generated from the member lists themselves by a small program built for the purpose. Installed
# with the library.
function(qvd_describe_interfaces library)
  cmake_parse_arguments(ARG "" "HEADER;TYPELIB;NAME" "DEPS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${library}_describe.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT [=[
// Generated: writes the interface description of @ARG_TYPELIB@ to the file named by the first argument.
#include <fstream>

#include "qvd/com/qvdTypeLib.h"
#include "@ARG_HEADER@"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << qvd::com::DescribeTypeLibJson(@ARG_TYPELIB@);
  return out ? 0 : 1;
}
]=] @ONLY)
  add_executable(${library}_describe ${source})
  target_link_libraries(${library}_describe PRIVATE qvdcom ${ARG_DEPS})
  set(output ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${ARG_NAME}.interfaces.json)
  add_custom_command(OUTPUT ${output} COMMAND ${library}_describe ${output} DEPENDS ${library}_describe
                     COMMENT "Describing the interfaces of ${ARG_NAME}")
  add_custom_target(${library}_interfaces ALL DEPENDS ${output})
  add_dependencies(${library} ${library}_interfaces)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
