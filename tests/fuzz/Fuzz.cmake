# Mutation fuzzers of the readers (tests/fuzz/): every CI run feeds each reader the same inputs,
# made from a fixed seed; ./build.sh fuzz runs them longer with a random seed.
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
kelp_add_executable(zorb_fuzz SOURCES ${fuzz_sources} ${CMAKE_CURRENT_LIST_DIR}/../HeapCount.cpp LIBRARIES zorb_engine)
target_include_directories(zorb_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(zorb_fuzz PRIVATE ZORB_FUZZ_SOURCE=L"Z:${CMAKE_SOURCE_DIR}/")
# Every heap call of the process is counted against the bound of the input being run.
target_link_options(zorb_fuzz PRIVATE -municode -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free)

# Target and its number of CI inputs: a few seconds each under Wine.
set(ZORB_FUZZ_CI_RUNS package=2000 xml-reader=10000 xml-document=10000 ini=20000 language=1000 cmdline=50000
    script=15000 skin-image=20000 skin-image-set=10000)
foreach(run ${ZORB_FUZZ_CI_RUNS})
  string(REPLACE "=" ";" run ${run})
  list(GET run 0 target)
  list(GET run 1 iterations)
  add_test(NAME fuzz.${target} COMMAND zorb_fuzz ${target} --iterations ${iterations})
  # Among the longest entries of a run: started first, they do not hold up its end.
  set_tests_properties(fuzz.${target} PROPERTIES COST 40)
endforeach()
# Inputs that once failed stay fixtures: each is run again on every CI run. Those whose fault was
# their memory are held to a bound of their own, in heap bytes.
set(ZORB_FUZZ_FOUND_BOUNDS skin-image-record-claims-two-gigabytes=16777216)
file(GLOB fuzz_found CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/found/*-*.*)
foreach(found ${fuzz_found})
  get_filename_component(name ${found} NAME_WE)
  string(REGEX MATCH "^(package|xml-reader|xml-document|ini|language|cmdline|script|skin-image-set|skin-image)" target ${name})
  set(bound)
  foreach(entry ${ZORB_FUZZ_FOUND_BOUNDS})
    string(REPLACE "=" ";" entry ${entry})
    list(GET entry 0 boundName)
    if(boundName STREQUAL name)
      list(GET entry 1 bytes)
      set(bound --memory-bound ${bytes})
    endif()
  endforeach()
  if(target)
    add_test(NAME fuzz.found.${name} COMMAND zorb_fuzz ${target} ${bound} --replay Z:${found})
  endif()
endforeach()

# The reports themselves: a reader that crashes, hangs or takes too much memory is still reported
# with its input.
set(ZORB_FUZZ_GUARD_CASES crash=access.violation overflow=stack.overflow abort=abort terminate=terminate
    hang=hang memory=memory:.a.request leak=still.in.use)
foreach(case ${ZORB_FUZZ_GUARD_CASES})
  string(REPLACE "=" ";" case ${case})
  list(GET case 0 kind)
  list(GET case 1 expected)
  add_test(NAME fuzz.guard.${kind} COMMAND zorb_fuzz --self-test ${kind})
  set_tests_properties(fuzz.guard.${kind} PROPERTIES PASS_REGULAR_EXPRESSION "FAIL self-test: [^\n]*${expected}.*de ad be ef")
endforeach()
