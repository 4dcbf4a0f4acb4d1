# Lays out one package's folder and packs it with zorbpack under Wine. Run with cmake -P:
#   -DSTAGE=<folder>               made anew from what follows
#   -DFOLDERS=<folder>|<folder>    copied in this order; a later folder's file replaces an earlier one
#   -DFILES=<name>=<file>|...      built files, copied under their names in the package
#   -DRANDOM_FILE=<name>           optional: RANDOM_SIZE characters of base64 alphabet from a fixed
#   -DRANDOM_SIZE=<bytes>          seed, so the repository keeps no large file
#   -DPACKAGE=<out.zrd> -DLEVEL=<0-9> -DZORBPACK=<zorbpack.exe> -DWINEPREFIX=<prefix>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${STAGE})
get_filename_component(package_folder ${PACKAGE} DIRECTORY)
file(MAKE_DIRECTORY ${STAGE} ${package_folder})
string(REPLACE "|" ";" folders "${FOLDERS}")
# file(COPY) skips a file whose copy has the same time stamp, and a checkout gives the files of
# both releases the same one: each file is copied one by one, so a later folder always wins.
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE names RELATIVE ${folder} ${folder}/*)
  foreach(name IN LISTS names)
    get_filename_component(parent "${STAGE}/${name}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(COPY_FILE "${folder}/${name}" "${STAGE}/${name}")
  endforeach()
endforeach()

string(REPLACE "|" ";" files "${FILES}")
foreach(entry IN LISTS files)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
  get_filename_component(folder "${STAGE}/${CMAKE_MATCH_1}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${CMAKE_MATCH_2}" "${STAGE}/${CMAKE_MATCH_1}")
endforeach()

if(RANDOM_FILE)
  # The seed fixes the bytes for this build host: every build packs the same file.
  string(RANDOM LENGTH ${RANDOM_SIZE} RANDOM_SEED 6012
         ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" data)
  file(WRITE "${STAGE}/${RANDOM_FILE}" "${data}")
endif()

set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d")
set(ENV{LANG} C.UTF-8)
set(ENV{WINEARCH} win64)
execute_process(COMMAND wine ${ZORBPACK} build Z:${PACKAGE} Z:${STAGE} --level ${LEVEL}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${PACKAGE})
  message(FATAL_ERROR "zorbpack could not pack ${STAGE} (${result}):\n${output}")
endif()
