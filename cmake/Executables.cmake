# Every executable of the project: static, with the common manifest.
set(KELP_MANIFEST_RC ${CMAKE_SOURCE_DIR}/resources/manifest.rc)

# Warnings are bugs: our own C++ fails to build on any. Third-party sources keep their own flags.
function(kelp_warnings_are_errors target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endfunction()

function(kelp_add_executable target)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${KELP_MANIFEST_RC})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  kelp_warnings_are_errors(${target})
  if(ARG_GUI)
    target_link_options(${target} PRIVATE -mwindows)
  endif()
endfunction()

# A static library made of every source of one folder.
function(kelp_add_layer target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBRARIES})
  kelp_warnings_are_errors(${target})
endfunction()
