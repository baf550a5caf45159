# Run by `cmake --install` (see install.cmake): writes convsim.pc for the prefix being installed to.
# Takes CONVSIM_PC_TEMPLATE, CONVSIM_PC_FILE, CONVSIM_PC_VERSION, and CONVSIM_PC_LIBDIR and
# CONVSIM_PC_INCLUDEDIR, each relative to the prefix or absolute.
set(CONVSIM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${CONVSIM_PC_${dir}}")
    set(CONVSIM_PC_${dir} "\${prefix}/${CONVSIM_PC_${dir}}")
  endif()
endforeach()
configure_file("${CONVSIM_PC_TEMPLATE}" "${CONVSIM_PC_FILE}" @ONLY)
