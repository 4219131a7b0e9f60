# Writes the Debian forms of two files of the source tree (cmake -P, from cmake/Packaging.cmake):
#
#   CHANGELOG.md -> OUTPUT_DIR/changelog, Debian's changelog format: an entry per release, its
#                   items rewrapped to 80 columns, signed by CONTACT on the release's date
#   LICENSE      -> OUTPUT_DIR/copyright, Debian's machine-readable copyright format
#
# Variables: CHANGELOG, LICENSE, OUTPUT_DIR, PACKAGE (the Debian package's name), CONTACT
# ("Name <address>"), UPSTREAM (the project's name).

# The day of the week of a date, in the form of RFC 5322 (Sakamoto's method).
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR number "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${number} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Appends one item to `entry`: "  * " and its words, wrapped at 80 columns with four blanks of
# indent on the lines after the first.
function(append_item text)
  string(REGEX REPLACE "[ \t]+" ";" words "${text}")
  set(line "  *")
  set(result "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 80 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND result "${line}\n")
  set(entry "${entry}${result}" PARENT_SCOPE)
endfunction()

# Ends the entry of `version`: its trailer line and the empty line before the next.
function(finish_entry)
  if(NOT version)
    return()
  endif()
  if(item)
    append_item("${item}")
  endif()
  weekday(${year} ${month} ${day} name)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET months ${index} month_name)
  math(EXPR day_number "${day}") # no leading zero
  string(APPEND entry "\n -- ${CONTACT}  ${name}, ${day_number} ${month_name} ${year} 00:00:00 +0000\n")
  set(changelog "${changelog}${entry}" PARENT_SCOPE)
  set(item "" PARENT_SCOPE)
endfunction()

# Reads a text file as a list of its lines. A `;` or a bracket would split or join list items, so
# each is kept as a control character (one column wide, as the character it stands for) until
# `restore` puts it back.
string(ASCII 1 semicolon_mark)
string(ASCII 2 open_mark)
string(ASCII 3 close_mark)
function(read_lines path out)
  file(READ "${path}" content)
  string(REPLACE ";" "${semicolon_mark}" content "${content}")
  string(REPLACE "[" "${open_mark}" content "${content}")
  string(REPLACE "]" "${close_mark}" content "${content}")
  string(REGEX REPLACE "\n$" "" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

function(restore variable)
  set(text "${${variable}}")
  string(REPLACE "${semicolon_mark}" ";" text "${text}")
  string(REPLACE "${open_mark}" "[" text "${text}")
  string(REPLACE "${close_mark}" "]" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

read_lines("${CHANGELOG}" lines)
set(changelog "")
set(entry "")
set(version "")
set(item "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(next_version ${CMAKE_MATCH_1})
    set(next_date ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    finish_entry()
    if(changelog)
      string(APPEND changelog "\n")
    endif()
    set(version ${next_version})
    list(GET next_date 0 year)
    list(GET next_date 1 month)
    list(GET next_date 2 day)
    math(EXPR month "${month}")
    math(EXPR day "${day}")
    set(entry "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${CHANGELOG}: a release heading is \"## VERSION (YYYY-MM-DD)\": ${line}")
  elseif(version AND line MATCHES "^- (.*)$")
    if(item)
      append_item("${item}")
    endif()
    set(item "${CMAKE_MATCH_1}")
  elseif(version AND item AND line MATCHES "^  +(.*)$")
    string(APPEND item " ${CMAKE_MATCH_1}")
  endif()
endforeach()
finish_entry()
if(NOT changelog)
  message(FATAL_ERROR "${CHANGELOG} holds no release")
endif()
restore(changelog)
file(WRITE "${OUTPUT_DIR}/changelog" "${changelog}")

# The copyright file: the notice from LICENSE's "Copyright (c)" line, and the licence text after
# it, each line indented by one blank and an empty line written as " .".
read_lines("${LICENSE}" license)
set(notice "")
set(text "")
set(after_notice FALSE)
foreach(line IN LISTS license)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(notice "${CMAKE_MATCH_1}")
    set(after_notice TRUE)
  elseif(after_notice)
    if(line STREQUAL "")
      if(text) # the empty lines between paragraphs, not the one after the notice
        string(APPEND text " .\n")
      endif()
    else()
      string(APPEND text " ${line}\n")
    endif()
  endif()
endforeach()
if(NOT notice OR NOT text)
  message(FATAL_ERROR "${LICENSE}: no \"Copyright (c)\" line followed by the licence")
endif()
restore(notice)
restore(text)
file(WRITE "${OUTPUT_DIR}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${UPSTREAM}\n"
     "Upstream-Contact: ${CONTACT}\n"
     "Comment: The programs are linked statically with the C and C++ libraries of the machine\n"
     " that built them: on Debian, the GNU C Library (LGPL-2.1+) and the GNU C++ Library\n"
     " (GPL-3+ with the GCC Runtime Library Exception).\n"
     "\n"
     "Files: *\n"
     "Copyright: ${notice}\n"
     "License: Expat\n"
     "\n"
     "License: Expat\n"
     "${text}")
