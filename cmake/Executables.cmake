# Every executable and library of the project: static, with the common manifest, our own warnings.
set(KELP_MANIFEST_RC ${CMAKE_SOURCE_DIR}/resources/manifest.rc)

# Warnings are bugs: our own C++ fails to build on any. Third-party sources keep their own flags.
# Beyond -Wall -Wextra: a local that hides another, an overload that hides a virtual, a polymorphic
# class deleted through a base without a virtual destructor, a case that runs into the next.
set(KELP_WARNINGS -Werror -Wshadow=local -Woverloaded-virtual -Wnon-virtual-dtor -Wimplicit-fallthrough)

# The checked build (ZORB_CHECKED, ./build.sh checked) traps at the source of undefined behaviour
# (an out-of-range index, a signed overflow, a bad shift) instead of running on. Trap mode needs
# no run-time library, so it works under Wine; g++ 12 spells it -fsanitize-undefined-trap-on-error.
option(ZORB_CHECKED "Build our code with run-time checks that trap (the checked test build)" OFF)
if(ZORB_CHECKED)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-fsanitize=undefined -fsanitize-trap=all" KELP_HAVE_SANITIZE_TRAP_ALL)
  if(KELP_HAVE_SANITIZE_TRAP_ALL)
    set(KELP_TRAP -fsanitize-trap=all)
  else()
    set(KELP_TRAP -fsanitize-undefined-trap-on-error)
  endif()
  # -O1: the normal build runs our code as it ships; this one is there for its checks, and builds
  # in much less time at this level.
  set(KELP_CHECKS -O1 -fsanitize=undefined ${KELP_TRAP} -D_GLIBCXX_ASSERTIONS -fstack-protector-strong)
  # The stack protector's guard and failure routine come from libssp, which the driver adds.
  add_link_options(-fstack-protector-strong)
endif()

# Each executable's sources (the test programs' above all), and in the checked build each layer's
# too, compile in batches (a unity build: one compiler run includes several sources), so that the
# headers, most of a source's compile time, are read once a batch. The names of a source's unnamed
# namespace and its static names therefore share a scope with those of the other sources of its
# target: each is named for what it is in its own unit, and the test unity_file_local_names_unique
# fails on a clash, whichever batch the sources fall into. ZORB_UNITY=OFF compiles every source
# alone.
option(ZORB_UNITY "Compile each target's sources in batches (unity build)" ON)
set(ZORB_UNITY_BATCH 8 CACHE STRING "Sources per batch of the unity build")

# Our own code has no C++ run-time type information: a down-cast asks the class record
# (kpDynamicCast, platform/Platform.Objects.h), and what is thrown keeps the type information its
# handlers need without it. That saves a type record and name for every polymorphic class.
set(KELP_LANGUAGE -fno-rtti)

# What our own code is built with, library or executable.
function(kelp_own_code target)
  foreach(flag IN LISTS KELP_WARNINGS KELP_LANGUAGE KELP_CHECKS)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  if(ZORB_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORB_UNITY_BATCH})
    # In a batch every source is an included file, and the compiler takes a class that one of them
    # defines over its unnamed namespace for a header's, which other sources could see.
    target_compile_options(${target} PRIVATE
                           $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>)
  endif()
  # The target's sources, for the check that no two of them define the same file-local name.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/unity-sources/${target}.txt
       CONTENT "$<TARGET_PROPERTY:${target},SOURCE_DIR>\n$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>\n$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\n>\n")
  set_property(GLOBAL APPEND PROPERTY KELP_OWN_TARGETS ${target})
endfunction()

# The check that no two sources of one target define the same file-local name: in a unity build
# they may meet in one batch as soon as a source is added. It is a test, and in a unity build also a
# step that every batched target waits for, run again when a source or a list of sources changes:
# a clash fails the build with the check's own message, naming both sources, before the batch that
# holds them fails to compile.
function(kelp_check_file_local_names)
  get_property(targets GLOBAL PROPERTY KELP_OWN_TARGETS)
  list(TRANSFORM targets REPLACE "(.+)" "${CMAKE_BINARY_DIR}/unity-sources/\\1.txt" OUTPUT_VARIABLE lists)
  set(script ${CMAKE_SOURCE_DIR}/tools/check-unity-names.py)
  set(check /usr/bin/python3 ${script} ${CMAKE_SOURCE_DIR} ${lists})
  add_test(NAME unity_file_local_names_unique COMMAND ${check})
  if(NOT ZORB_UNITY)
    return()
  endif()
  set(sources)
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(target_sources ${target} SOURCES)
    foreach(source IN LISTS target_sources)
      if(NOT source MATCHES "\\.(cpp|cc)$" OR source MATCHES "^\\$<")
        continue()
      endif()
      # What the build generates is made by a step of its own, which this one need not wait for.
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} generated)
      if(NOT generated)
        list(APPEND sources ${source})
      endif()
    endforeach()
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/unity-sources/checked.stamp)
  add_custom_command(OUTPUT ${stamp} COMMAND ${check} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${script} ${lists} ${sources}
                     COMMENT "Checking that no two sources of a target define the same file-local name")
  add_custom_target(unity_file_local_names DEPENDS ${stamp})
  foreach(target IN LISTS targets)
    get_target_property(batched ${target} UNITY_BUILD)
    if(batched)
      add_dependencies(${target} unity_file_local_names)
    endif()
  endforeach()
endfunction()

# Every executable drops the sections nothing reaches (each function and datum has its own); a
# SHIPPED one is stripped too, while the test programs keep their symbols for a readable backtrace.
function(kelp_add_executable target)
  cmake_parse_arguments(ARG "GUI;SHIPPED" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${KELP_MANIFEST_RC})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  kelp_own_code(${target})
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(ARG_SHIPPED)
    target_link_options(${target} PRIVATE -s)
  endif()
  if(ARG_GUI)
    # Any process on the desktop can send a window of the program a message with data (WM_COPYDATA,
    # WM_SETTEXT). Wine copies that data onto the stack of the window's thread before any of the
    # program's code sees it, and loses twice its size for good when it does not fit (the sender
    # waits in vain): on a stack of 2 MiB every message of a few MiB would do. The reserve is
    # address space only; the pages a message touches stay with the thread, so the cost is bounded
    # by the largest message instead of growing with each.
    target_link_options(${target} PRIVATE -mwindows -Wl,--stack,${KELP_GUI_STACK_RESERVE})
  endif()
endfunction()
# The main thread's stack reserve of a program with windows (see above): room for a message of
# 128 MiB with the program's own frames below it.
set(KELP_GUI_STACK_RESERVE 268435456)

# How a layer is optimised in the shipped build: SPEED (-O2) where the installer's time goes (the
# engine: the package reader, the LZMA decoder, the extraction), SIZE (-Oz) where it does not (the
# user interface, the controls, the dialogs, the graphics): most of the installer's code, which
# -Oz keeps at about two thirds of the size (and 1 % below -Os). A single source of a SIZE layer
# that needs speed (the blends, the streams, the checksums) is optimised with
# kelp_optimize_for_speed(<source>...) in its folder's CMakeLists.txt (it is then compiled alone,
# outside the unity batches). The checked build keeps its own -O1 everywhere.
set(KELP_OPTIMIZE_SPEED -O2)
set(KELP_OPTIMIZE_SIZE -Oz)

function(kelp_optimize_for_speed)
  if(NOT ZORB_CHECKED)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${KELP_OPTIMIZE_SPEED}")
  endif()
endfunction()

# The other way round: a source of a SPEED layer that the installer's time never goes through (the
# product's actions beside the extraction, the start-up, the dialogs) is optimised for size with
# kelp_optimize_for_size(<source>...) in its folder's CMakeLists.txt: the source's option comes after
# the layer's on the command line, so it wins.
function(kelp_optimize_for_size)
  if(NOT ZORB_CHECKED)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${KELP_OPTIMIZE_SIZE}")
  endif()
endfunction()

# A static library made of every source of one folder: a layer of the chain KELP_LAYERS (the top
# CMakeLists.txt). It links the layer below it, and so sees its own headers and those of every
# layer below; a header of a layer above is not on its include path. LIBRARIES names system and
# third-party libraries only; OPTIMIZE is SPEED or SIZE (above).
function(kelp_add_layer target)
  cmake_parse_arguments(ARG "" "OPTIMIZE" "LIBRARIES" ${ARGN})
  if(NOT ARG_OPTIMIZE MATCHES "^(SPEED|SIZE)$")
    message(FATAL_ERROR "${target}: OPTIMIZE SPEED or OPTIMIZE SIZE")
  endif()
  get_property(layers GLOBAL PROPERTY KELP_LAYER_TARGETS)
  foreach(library IN LISTS ARG_LIBRARIES)
    if(library IN_LIST layers)
      message(FATAL_ERROR "${target} names the layer ${library}: the layers below come from the chain")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  list(POP_BACK layers below)
  target_link_libraries(${target} PUBLIC ${below} ${ARG_LIBRARIES})
  kelp_own_code(${target})
  if(NOT ZORB_CHECKED)
    target_compile_options(${target} PRIVATE ${KELP_OPTIMIZE_${ARG_OPTIMIZE}})
    # A batch is one object of the archive: an executable that needs one of its functions takes
    # the static initialisation of all its sources, and what that reaches (the stand-ins in the
    # sample packages doubled). The layers of the shipped build compile each source alone; the
    # checked build, which ships nothing, batches them too.
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  set_property(GLOBAL APPEND PROPERTY KELP_LAYER_TARGETS ${target})
endfunction()

# No layer links one above it (that would make a circle with the chain).
function(kelp_check_layer_links)
  get_property(layers GLOBAL PROPERTY KELP_LAYER_TARGETS)
  set(below)
  foreach(layer IN LISTS layers)
    get_target_property(links ${layer} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link IN_LIST layers AND NOT link IN_LIST below)
        message(FATAL_ERROR "The layer ${layer} links ${link}, which is not below it")
      endif()
    endforeach()
    list(APPEND below ${layer})
  endforeach()
endfunction()
