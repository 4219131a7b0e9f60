# kel_pack_messages(<output.cpp> [<make_packed_messages options>...]): the build rule for a
# source that defines PackedMessages. The generator must run on the build machine: a cross build
# points the cache variable KEL_PACK_MESSAGES_TOOL at a host build of make_packed_messages;
# otherwise the make_packed_messages target of this tree is used (through
# CMAKE_CROSSCOMPILING_EMULATOR when one is set).
set(KEL_PACK_MESSAGES_TOOL "" CACHE FILEPATH
    "Host executable of make_packed_messages (for cross builds); empty: build it in this tree")

function(kel_pack_messages output)
  if(KEL_PACK_MESSAGES_TOOL)
    set(tool "${KEL_PACK_MESSAGES_TOOL}")
  else()
    set(tool make_packed_messages)
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${tool} ${ARGN} "${output}"
    DEPENDS ${tool}
    COMMENT "Packing the message image into ${output}"
    VERBATIM)
endfunction()
