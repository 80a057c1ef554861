# grn_deliverable(TARGET NAME)
#   A plug-in library players install. Both 32-bit flavours strip it, so the
#   32-bit test flavour runs it exactly as it ships; the win32 flavour also
#   copies it to dist/ under NAME.
function(grn_deliverable target name)
  if(GRN_FLAVOUR MATCHES "^win32")
    target_link_options(${target} PRIVATE -s)
  endif()
  if(GRN_FLAVOUR STREQUAL "win32")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${GRN_DIST_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${GRN_DIST_DIR}/${name})
  endif()
endfunction()
