# Writes the installed form of a Markdown document of the source tree (cmake -P, from
# cmake/Packaging.cmake). A relative link leads to the installed form of the file it leads to in
# the source tree; where that file is not installed (the documents on building and working on the
# code, a directory of the source tree), the link becomes its text alone. Web and mail addresses,
# and links within the document, stay as they are. The text of the document is not changed.
#
# Variables:
#   SOURCE_DIR  the source tree
#   DOCUMENT    the document's path in the source tree
#   OUTPUT      the file to write
#   LINKS       "SOURCE=INSTALLED" pairs separated by "|": a file's path in the source tree and the
#               path of its installed form relative to the installed document. An anchor (#heading)
#               is kept where the installed form is the same kind of file as the source.

# The replacement of one link whose text is `text` and whose target is `target`.
function(installed_link text target out)
  if(target MATCHES "^[A-Za-z][A-Za-z0-9+.-]*:" OR target MATCHES "^#")
    set(${out} "[${text}](${target})" PARENT_SCOPE)
    return()
  endif()
  string(FIND "${target}" "#" hash)
  set(anchor "")
  set(path "${target}")
  if(hash GREATER_EQUAL 0)
    string(SUBSTRING "${target}" ${hash} -1 anchor)
    string(SUBSTRING "${target}" 0 ${hash} path)
  endif()
  # The link's target as a path of the source tree.
  cmake_path(GET DOCUMENT PARENT_PATH linked)
  cmake_path(APPEND linked "${path}")
  cmake_path(NORMAL_PATH linked)
  foreach(pair IN LISTS links)
    string(FIND "${pair}" "=" equals)
    string(SUBSTRING "${pair}" 0 ${equals} source)
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${pair}" ${after} -1 installed)
    if(source STREQUAL linked)
      cmake_path(GET source EXTENSION LAST_ONLY source_kind)
      cmake_path(GET installed EXTENSION LAST_ONLY installed_kind)
      if(NOT source_kind STREQUAL installed_kind)
        set(anchor "")
      endif()
      set(${out} "[${text}](${installed}${anchor})" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" links "${LINKS}")
file(READ "${SOURCE_DIR}/${DOCUMENT}" rest)
set(result "")
# Link by link from the start: the text before the first link is copied, the link replaced.
while(rest MATCHES "\\[([^]]*)\\]\\(([^) \t\n]+)\\)")
  set(link "${CMAKE_MATCH_0}")
  installed_link("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" replacement)
  string(FIND "${rest}" "${link}" at)
  string(SUBSTRING "${rest}" 0 ${at} before)
  string(APPEND result "${before}${replacement}")
  string(LENGTH "${link}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
endwhile()
string(APPEND result "${rest}")
file(WRITE "${OUTPUT}" "${result}")
