# The default skins (light and dark) and the drag cursors that every program with a user interface
# carries: drawn from resources/skins/default-skins.tsv by tools/make-default-skins.py into
# ${KELP_DEFAULT_SKINS} at build time (nothing of it is committed), with the script's manifest,
# each texture as a file of its own and contact sheets to look at. A target embeds them in one line:
#   kelp_embed_default_skins(<target>)
# Resources in a static library would be dropped by the linker, so each executable takes the .rc.
set(KELP_DEFAULT_SKINS ${CMAKE_BINARY_DIR}/resources/skins)
set(KELP_DEFAULT_SKIN_FILES
  ${KELP_DEFAULT_SKINS}/KELPDEFAULTSKIN.bin ${KELP_DEFAULT_SKINS}/KELPDEFAULTSKIN_DARK.bin
  ${KELP_DEFAULT_SKINS}/CR_DRAGREMOVE.cur ${KELP_DEFAULT_SKINS}/CR_DRAGLINK.cur ${KELP_DEFAULT_SKINS}/CR_DRAGDROP.cur)
set(KELP_DEFAULT_SKIN_SOURCES ${CMAKE_SOURCE_DIR}/tools/make-default-skins.py
  ${CMAKE_SOURCE_DIR}/resources/skins/default-skins.tsv)

add_custom_command(OUTPUT ${KELP_DEFAULT_SKIN_FILES} ${KELP_DEFAULT_SKINS}/manifest.txt
  COMMAND /usr/bin/python3 ${KELP_DEFAULT_SKIN_SOURCES} ${KELP_DEFAULT_SKINS}
  DEPENDS ${KELP_DEFAULT_SKIN_SOURCES}
  COMMENT "Drawing the default skins"
  VERBATIM)
add_custom_target(kelp_default_skins DEPENDS ${KELP_DEFAULT_SKIN_FILES})
configure_file(${CMAKE_SOURCE_DIR}/resources/default-skins.rc.in ${KELP_DEFAULT_SKINS}/default-skins.rc @ONLY)

function(kelp_embed_default_skins target)
  set(rc ${KELP_DEFAULT_SKINS}/default-skins.rc)
  target_sources(${target} PRIVATE ${rc})
  # windres does not report the files it embeds: new skins must still rebuild the resources.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KELP_DEFAULT_SKIN_FILES}")
  add_dependencies(${target} kelp_default_skins)
endfunction()
