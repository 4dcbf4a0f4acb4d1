# Checks the sample packages (cmake -P, under the test run's Wine environment). For KEY in PRODUCT,
# PREVIOUS and SETUP: KEY_PACKAGE, KEY_FOLDERS and KEY_FILES as samples/Pack.cmake takes them, and
# KEY_RANDOM when the package holds RANDOM_FILE of RANDOM_SIZE bytes. ZORBPACK lists the packages.
#  - each package holds exactly the files of its folders and its built files, each with its size;
#  - each release's Install.xml (the product package's, else the setup package's) names package
#    entries for its components and licenses, targets below a folder variable, and shortcuts and
#    post-install programs that it installs;
#  - addons.ini names entries of the setup package, and the wizard's images are there;
#  - every language file has the keys that the engine and the wizard read, with the placeholders
#    that their formatting expects, and all of them have the same sections and keys;
#  - the language files and the licenses are UTF-8 with a byte-order mark, which the readers take
#    for the encoding.
cmake_minimum_required(VERSION 3.25)

set(errors "")
function(fail text)
  set(errors "${errors}  ${text}\n" PARENT_SCOPE)
endfunction()

# Names are kept with "/" and looked up through a hash of their upper-case form, as the package
# reader compares them ignoring case.
function(entry_key name out)
  string(TOUPPER "${name}" upper)
  string(MD5 hash "${upper}")
  set(${out} "${hash}" PARENT_SCOPE)
endfunction()

# Expected entries of one package: name list in <key>_expected, sizes in <key>_size_<hash>.
function(expect key)
  set(names "")
  string(REPLACE "|" ";" folders "${${key}_FOLDERS}")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE files RELATIVE ${folder} LIST_DIRECTORIES false ${folder}/*)
    foreach(name IN LISTS files)
      file(SIZE ${folder}/${name} size)
      entry_key("${name}" hash)
      if(NOT DEFINED ${key}_size_${hash})
        list(APPEND names "${name}")
      endif()
      set(${key}_size_${hash} ${size} PARENT_SCOPE)
      set(${key}_size_${hash} ${size})
    endforeach()
  endforeach()
  string(REPLACE "|" ";" built "${${key}_FILES}")
  foreach(entry IN LISTS built)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
    file(SIZE "${CMAKE_MATCH_2}" size)
    entry_key("${CMAKE_MATCH_1}" hash)
    list(APPEND names "${CMAKE_MATCH_1}")
    set(${key}_size_${hash} ${size} PARENT_SCOPE)
  endforeach()
  if(${key}_RANDOM)
    entry_key("${RANDOM_FILE}" hash)
    list(APPEND names "${RANDOM_FILE}")
    set(${key}_size_${hash} ${RANDOM_SIZE} PARENT_SCOPE)
  endif()
  set(${key}_expected "${names}" PARENT_SCOPE)
endfunction()

# What zorbpack lists: name list in <key>_listed, sizes in <key>_listed_<hash>.
function(list_package key)
  execute_process(COMMAND wine ${ZORBPACK} list Z:${${key}_PACKAGE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zorbpack list ${${key}_PACKAGE} failed (${result}): ${error}")
  endif()
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE "\\" "/" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *([0-9]+)  (.+)$")
      entry_key("${CMAKE_MATCH_2}" hash)
      list(APPEND names "${CMAKE_MATCH_2}")
      set(${key}_listed_${hash} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endforeach()
  set(${key}_listed "${names}" PARENT_SCOPE)
endfunction()

function(compare key)
  foreach(name IN LISTS ${key}_expected)
    entry_key("${name}" hash)
    if(NOT DEFINED ${key}_listed_${hash})
      fail("${${key}_PACKAGE}: \"${name}\" is missing")
    elseif(NOT ${key}_listed_${hash} EQUAL ${key}_size_${hash})
      fail("${${key}_PACKAGE}: \"${name}\" has ${${key}_listed_${hash}} bytes, its file ${${key}_size_${hash}}")
    endif()
  endforeach()
  foreach(name IN LISTS ${key}_listed)
    entry_key("${name}" hash)
    if(NOT DEFINED ${key}_size_${hash})
      fail("${${key}_PACKAGE}: \"${name}\" is not a file of the sample")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

function(require_entry name)
  string(REPLACE "\\" "/" name "${name}")
  entry_key("${name}" hash)
  set(found FALSE)
  foreach(key IN LISTS ARGN)
    if(DEFINED ${key}_listed_${hash})
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    list(JOIN ARGN " or " packages)
    fail("\"${name}\" is in none of the packages ${packages}")
  endif()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# The File entries of one group of an Install.xml: names in <out>_names, texts in <out>_texts.
function(script_group xml group out)
  set(names "")
  set(texts "")
  if(xml MATCHES "<${group}>(.*)</${group}>")
    string(REGEX MATCHALL "<File [^>]*(/>|>[^<]*</File>)" entries "${CMAKE_MATCH_1}")
    foreach(entry IN LISTS entries)
      string(REGEX MATCH "name=\"([^\"]*)\"" matched "${entry}")
      list(APPEND names "${CMAKE_MATCH_1}")
      string(REGEX MATCH ">([^<]*)</File>" matched "${entry}")
      list(APPEND texts "${CMAKE_MATCH_1}|")  # "|" keeps an empty text an item of the list
    endforeach()
  endif()
  set(${out}_names "${names}" PARENT_SCOPE)
  set(${out}_texts "${texts}" PARENT_SCOPE)
endfunction()

# The script of one release: the product package's Install.xml wins over the setup package's.
function(check_script product)
  set(script "")
  string(REPLACE "|" ";" folders "${SETUP_FOLDERS};${${product}_FOLDERS}")
  foreach(folder IN LISTS folders)
    if(EXISTS ${folder}/Install.xml)
      set(script ${folder}/Install.xml)
    endif()
  endforeach()
  file(READ ${script} xml)

  script_group("${xml}" Components components)
  set(targets "$DESTUninstall.exe")
  foreach(name text IN ZIP_LISTS components_names components_texts)
    string(REGEX REPLACE "\\|$" "" text "${text}")
    if(NOT name MATCHES "^\\$DEST[^\\\\]")
      fail("${script}: component \"${name}\" does not start with $DEST and a name")
    endif()
    if(text STREQUAL "")
      string(REGEX REPLACE "^.*[:\\\\/]" "" text "${name}")
    endif()
    require_entry("${text}" ${product} SETUP)
    list(APPEND targets "${name}")
  endforeach()

  script_group("${xml}" license licenses)
  foreach(name IN LISTS licenses_names)
    require_entry("${name}" SETUP)
  endforeach()

  script_group("${xml}" Shortcuts shortcuts)
  foreach(name text IN ZIP_LISTS shortcuts_names shortcuts_texts)
    string(REGEX REPLACE "\\|$" "" text "${text}")
    if(NOT name MATCHES "^\\$(DESKTOP|STARTMENU)[^\\\\].*\\.lnk$")
      fail("${script}: shortcut \"${name}\" is no link below $DESKTOP or $STARTMENU")
    endif()
    if(NOT text IN_LIST targets)
      fail("${script}: shortcut \"${name}\" leads to \"${text}\", which the script does not install")
    endif()
  endforeach()

  script_group("${xml}" Actions actions)
  foreach(name IN LISTS actions_names)
    if(NOT name IN_LIST targets)
      fail("${script}: post-install program \"${name}\" is not installed by the script")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# Language files as the INI reader sees them: lines before the first section are dropped; the
# key is the text before the first "=". Keys in <prefix>_keys as "Section/Key", values in
# <prefix>_value_<hash>.
function(read_language file prefix)
  file(STRINGS ${file} lines ENCODING UTF-8)
  set(section "")
  set(keys "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[(.*).$")
      set(section "${CMAKE_MATCH_1}")
    elseif(NOT section STREQUAL "" AND line MATCHES "^([^=]*)=(.*)$")
      list(APPEND keys "${section}/${CMAKE_MATCH_1}")
      entry_key("${section}/${CMAKE_MATCH_1}" hash)
      set(${prefix}_value_${hash} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
  endforeach()
  set(${prefix}_keys "${keys}" PARENT_SCOPE)
endfunction()

# Keys read by the engine (Common) and the wizard (Common and one section per page), each with
# the number of "%s" that the formatting of its text fills; every other text has none.
set(language_keys
  File/Name:0 File/LangId:0 File/Family:0
  Common/Caption:0 Common/bBack:0 Common/bNext:0 Common/bInstall:0 Common/bUninstall:0
  Common/bFinish:0 Common/lBrowse:0 Common/lNewFolder:0 Common/lOk:0 Common/lCancel:0
  Common/lAbort:0 Common/lRetry:0 Common/lIgnore:0 Common/A1:0 Common/A2:0 Common/A3:0
  Common/A4:0 Common/A5:0 Common/A6:0 Common/A7:0 Common/A8:0 Common/A9:0 Common/E1:1
  Common/E3:1 Common/E4:0 Common/QM:0 Common/QM2:1
  PageWelcome/L1:0 PageWelcome/L2:0
  PageLicense/L1:0
  PageSetup/LB1:0 PageSetup/Browse:0 PageSetup/CB1:0 PageSetup/CB4:0 PageSetup/LB2:0
  PageSetup/CB2:0 PageSetup/CB3:0 PageSetup/CB3Hint:0 PageSetup/W1:0 PageSetup/W3:0
  PageAddons/L0:0 PageAddons/L1:1 PageAddons/L2:2 PageAddons/CB1:0 PageAddons/CB2:0
  PageAddons/CB3:0
  PageIntegration/LB1:0 PageIntegration/CB1:0 PageIntegration/CB2:0 PageIntegration/LB2:0
  PageIntegration/CB3:0 PageIntegration/CB4:0 PageIntegration/CB4Hint:0 PageIntegration/CB5:0
  PageInstall/L1:0
  PageFinish/L1:0 PageFinish/L2:0 PageFinish/L3:0 PageFinish/E1:0 PageFinish/E2:0
  PageUninstallParams/CB1:0 PageUninstallParams/CB2:0
  PageUninstall/L1:0
  PageUninstallFinish/L1:0 PageUninstallFinish/L2:0 PageUninstallFinish/E1:0 PageUninstallFinish/E2:0)
foreach(page PageWelcome PageLicense PageSetup PageAddons PageIntegration PageReadyToInstall PageInstall
             PageFinish PageUninstallParams PageUninstall PageUninstallFinish)
  list(APPEND language_keys ${page}/Title:0 ${page}/Description:0)
endforeach()

function(check_languages)
  string(REPLACE "|" ";" folders "${SETUP_FOLDERS}")
  file(GLOB languages ${folders}/*.lng)
  # The finish page captions each post-install program with the text of its key.
  file(READ ${folders}/Install.xml xml)
  script_group("${xml}" Actions actions)
  foreach(text IN LISTS actions_texts)
    string(REGEX REPLACE "\\|$" "" text "${text}")
    list(APPEND language_keys PageFinish/${text}:0)
  endforeach()
  set(first "")
  foreach(file IN LISTS languages)
    string(MD5 lang "${file}")
    read_language(${file} ${lang})
    foreach(entry IN LISTS language_keys)
      string(REGEX MATCH "^(.*):([0-9])$" matched "${entry}")
      set(key "${CMAKE_MATCH_1}")
      set(placeholders ${CMAKE_MATCH_2})
      entry_key("${key}" hash)
      if(NOT DEFINED ${lang}_value_${hash})
        fail("${file}: no ${key}")
        continue()
      endif()
      string(REGEX MATCHALL "%" percent "${${lang}_value_${hash}}")
      string(REGEX MATCHALL "%s" filled "${${lang}_value_${hash}}")
      list(LENGTH percent percent)
      list(LENGTH filled filled)
      if(NOT percent EQUAL placeholders OR NOT filled EQUAL placeholders)
        fail("${file}: ${key} must hold ${placeholders} \"%s\" and no other \"%\"")
      endif()
    endforeach()
    if(first STREQUAL "")
      set(first ${file})
      set(first_keys "${${lang}_keys}")
    elseif(NOT "${${lang}_keys}" STREQUAL "${first_keys}")
      fail("${file} and ${first} differ in their sections or keys")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

foreach(key PRODUCT PREVIOUS SETUP)
  expect(${key})
  list_package(${key})
  compare(${key})
endforeach()
check_script(PRODUCT)
check_script(PREVIOUS)

string(REPLACE "|" ";" setup_folders "${SETUP_FOLDERS}")
file(STRINGS ${setup_folders}/addons.ini addons ENCODING UTF-8 REGEX "^(P4|I0)=")
foreach(line IN LISTS addons)
  string(REGEX REPLACE "^[^=]*=" "" name "${line}")
  require_entry("${name}" SETUP)
endforeach()
foreach(image header.png header_dark.png wizard_light.png wizard_dark.png english.lng)
  require_entry(${image} SETUP)
endforeach()
check_languages()

file(READ ${setup_folders}/Install.xml setup_xml)
script_group("${setup_xml}" license licenses)
file(GLOB languages ${setup_folders}/*.lng)
foreach(file IN LISTS languages licenses_names)
  if(NOT IS_ABSOLUTE "${file}")
    set(file ${setup_folders}/${file})
  endif()
  file(READ ${file} mark LIMIT 3 HEX)
  if(NOT mark STREQUAL "efbbbf")
    fail("${file} does not start with the UTF-8 byte-order mark")
  endif()
endforeach()

if(NOT errors STREQUAL "")
  message(FATAL_ERROR "The sample packages are incomplete:\n${errors}")
endif()
message(STATUS "PRODUCT, previous PRODUCT and SETUP hold every file of the sample")
