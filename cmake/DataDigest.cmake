# Writes the version file that the game ships beside its node files: the game's version on the
# first line and, on the second, the digest the crash report compares with the installed data.
# The digest is the MD5 of the sorted upper-case MD5s of every ".qor" file (suffix case counts)
# below <data>/Qor/Data and <data>/Tarvion/Data, joined without separators, again upper case.
# The file is written only when it changes, so an unchanged tree leaves it untouched.
#   cmake -DDATA=<folder holding Qor and Tarvion> -DVERSION=<game version> -P cmake/DataDigest.cmake
if(NOT DATA OR NOT VERSION)
  message(FATAL_ERROR "DataDigest.cmake needs -DDATA=<data folder> and -DVERSION=<game version>")
endif()
set(digests)
foreach(tree Qor/Data Tarvion/Data)
  # Globbing is case-sensitive here, as the game's suffix test is; folders are not followed
  # through links, as the game's walk does not follow them.
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${DATA}/${tree}/*.qor")
  foreach(file ${files})
    file(MD5 "${file}" digest)
    string(TOUPPER "${digest}" digest)
    list(APPEND digests "${digest}")
  endforeach()
endforeach()
# Hex digits and upper-case letters sort by code, as the game sorts its UTF-16 texts.
list(SORT digests COMPARE STRING)
list(JOIN digests "" joined)
string(MD5 digest "${joined}")
string(TOUPPER "${digest}" digest)
set(text "${VERSION}\n${digest}\n")
set(path "${DATA}/Tarvion/Data/Tarvion/version.txt")
set(old "")
if(EXISTS "${path}")
  file(READ "${path}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${path}" "${text}")
  message(STATUS "Wrote ${path}: ${digest}")
endif()
