# The sample product's packages, made by samples/CMakeLists.txt with zorbpack once zorbpack and the
# product's stand-ins are built:
#   ${ZORB_SAMPLE_PACKAGES}/PRODUCT.zrd, SETUP.zrd   the current release (6.01)
#   ${ZORB_SAMPLE_PACKAGES}/previous/PRODUCT.zrd     the release before it (5.40), for the update road;
#                                                    it goes with the same SETUP.zrd
# An installer target embeds one release as its PRODUCT and SETUP resources in one line:
#   zorb_embed_sample_packages(<target>)             the current release
#   zorb_embed_sample_packages(<target> PREVIOUS)    the previous release
set(ZORB_SAMPLE_PACKAGES ${CMAKE_BINARY_DIR}/samples)

foreach(release current previous)
  if(release STREQUAL "current")
    set(ZORB_PRODUCT_PACKAGE ${ZORB_SAMPLE_PACKAGES}/PRODUCT.zrd)
  else()
    set(ZORB_PRODUCT_PACKAGE ${ZORB_SAMPLE_PACKAGES}/previous/PRODUCT.zrd)
  endif()
  set(ZORB_SETUP_PACKAGE ${ZORB_SAMPLE_PACKAGES}/SETUP.zrd)
  configure_file(${CMAKE_SOURCE_DIR}/resources/packages.rc.in ${ZORB_SAMPLE_PACKAGES}/${release}.rc @ONLY)
endforeach()

function(zorb_embed_sample_packages target)
  cmake_parse_arguments(ARG "PREVIOUS" "" "" ${ARGN})
  if(ARG_PREVIOUS)
    set(rc ${ZORB_SAMPLE_PACKAGES}/previous.rc)
    set(product ${ZORB_SAMPLE_PACKAGES}/previous/PRODUCT.zrd)
  else()
    set(rc ${ZORB_SAMPLE_PACKAGES}/current.rc)
    set(product ${ZORB_SAMPLE_PACKAGES}/PRODUCT.zrd)
  endif()
  target_sources(${target} PRIVATE ${rc})
  # windres does not report the files it embeds: a new package must still rebuild the resources.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${product};${ZORB_SAMPLE_PACKAGES}/SETUP.zrd")
  add_dependencies(${target} zorb_sample_packages)
endfunction()
