# Reads the fenced code blocks of README.md and the pages of docs/, so the
# tests run the examples exactly as the pages show them. A block's mark is
# the line right before its opening fence, an HTML comment that GitHub does
# not show:
#
#   <!-- runnable: NAME -->            run by the test readme.NAME
#   <!-- runnable: NAME as FILE -->    written to FILE for the test readme.NAME
#   <!-- not runnable: REASON -->      left alone, for the reason given
#
# Blocks of one NAME are one example: the test takes them in page order.
#
#   doc_scan(<prefix> <page>)
# sets <prefix>_count and, for each block i from 0, <prefix>_<i>_line (of its
# opening fence), <prefix>_<i>_language, <prefix>_<i>_mark (the comment's text,
# or empty), <prefix>_<i>_name and <prefix>_<i>_file (from a runnable mark)
# and <prefix>_<i>_text (the block, ending in a newline).
#
#   doc_names(<out var> <page>)
# the NAMEs of the page's runnable blocks, each once, in page order.
#
#   doc_block(<out var> <page> <name> <language> [<n>])
# the text of the n-th (from 1, default 1) block of <language> marked
# runnable <name>, and in <out var>_file its FILE; a missing block is a fatal
# error naming it.

# _doc_next_line(<line var> <text>): the number of the line after <text>,
# which begins on the line after <line var>'s.
function(_doc_next_line var text)
  string(REGEX MATCHALL "\n" newlines "${text}")
  list(LENGTH newlines n)
  math(EXPR next "${${var}} + ${n} + 1")
  set(${var} ${next} PARENT_SCOPE)
endfunction()

# _doc_take_fence(<rest var> <at> <info var>): for the fence line that begins
# at <at> of <rest var> ("\n```..."), the text after its backticks in <info
# var>, and <rest var> from the newline that ends it on.
function(_doc_take_fence rest_var at info_var)
  math(EXPR from "${at} + 4")
  string(SUBSTRING "${${rest_var}}" ${from} -1 rest)
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    set(${info_var} "${rest}" PARENT_SCOPE)
    set(${rest_var} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${rest}" 0 ${end} info)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    set(${info_var} "${info}" PARENT_SCOPE)
    set(${rest_var} "${rest}" PARENT_SCOPE)
  endif()
endfunction()

function(doc_scan prefix page)
  file(READ "${page}" rest)
  set(rest "\n${rest}")
  set(count 0)
  set(line 0)
  while(TRUE)
    string(FIND "${rest}" "\n```" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${open} before)
    _doc_next_line(line "${before}")
    set(fence_line ${line})
    # The line before the fence; none when the previous block closes there.
    string(FIND "${before}" "\n" last_newline REVERSE)
    math(EXPR from "${last_newline} + 1")
    string(SUBSTRING "${before}" ${from} -1 previous)
    _doc_take_fence(rest ${open} info)
    string(FIND "${rest}" "\n```" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "${page}:${fence_line}: a block that is never closed")
    endif()
    set(body "")
    if(close GREATER 0)
      math(EXPR length "${close} - 1")
      string(SUBSTRING "${rest}" 1 ${length} body)
      string(APPEND body "\n")
    endif()
    string(SUBSTRING "${rest}" 0 ${close} lines)
    _doc_next_line(line "${lines}")
    _doc_take_fence(rest ${close} _)

    string(STRIP "${info}" info)
    string(REGEX REPLACE "[ \t{].*" "" language "${info}")
    set(mark "")
    set(name "")
    set(file "")
    if(previous MATCHES "^<!-- (.*) -->$")
      set(mark "${CMAKE_MATCH_1}")
      if(mark MATCHES "^runnable: ([A-Za-z0-9_]+)( as ([^ ]+))?$")
        set(name "${CMAKE_MATCH_1}")
        set(file "${CMAKE_MATCH_3}")
      endif()
    endif()
    set(${prefix}_${count}_line "${fence_line}" PARENT_SCOPE)
    set(${prefix}_${count}_language "${language}" PARENT_SCOPE)
    set(${prefix}_${count}_mark "${mark}" PARENT_SCOPE)
    set(${prefix}_${count}_name "${name}" PARENT_SCOPE)
    set(${prefix}_${count}_file "${file}" PARENT_SCOPE)
    set(${prefix}_${count}_text "${body}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

function(doc_names out page)
  doc_scan(_b "${page}")
  set(names "")
  set(i 0)
  while(i LESS _b_count)
    if(_b_${i}_name AND NOT _b_${i}_name IN_LIST names)
      list(APPEND names ${_b_${i}_name})
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(doc_block out page name language)
  set(n 1)
  if(ARGC GREATER 4)
    set(n ${ARGV4})
  endif()
  doc_scan(_b "${page}")
  set(found 0)
  set(i 0)
  while(i LESS _b_count)
    if(_b_${i}_name STREQUAL name AND _b_${i}_language STREQUAL language)
      math(EXPR found "${found} + 1")
      if(found EQUAL n)
        set(${out} "${_b_${i}_text}" PARENT_SCOPE)
        set(${out}_file "${_b_${i}_file}" PARENT_SCOPE)
        return()
      endif()
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  get_filename_component(_page "${page}" NAME)
  message(FATAL_ERROR "${_page}: no block ${n} of ${language} marked runnable: ${name}")
endfunction()
