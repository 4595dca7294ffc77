# Run by `cmake --install` and by the Debian package's installation: writes
# each manual page with the documents' place under the prefix being
# installed to, compressed, into share/man/man1.
#
# Set before it runs: CDORDER_MAN_PAGES (the pages' sources),
# CDORDER_MAN_WORK (a directory of the build), CDORDER_MAN_DIR and
# CDORDER_DOC_DIR (GNUInstallDirs' relative or absolute directories) and
# CDORDER_GZIP.
set(doc_dir "${CDORDER_DOC_DIR}")
if(NOT IS_ABSOLUTE "${doc_dir}")
  set(doc_dir "${CMAKE_INSTALL_PREFIX}/${doc_dir}")
endif()
set(man_dir "${CDORDER_MAN_DIR}")
if(NOT IS_ABSOLUTE "${man_dir}")
  set(man_dir "${CMAKE_INSTALL_PREFIX}/${man_dir}")
endif()
file(MAKE_DIRECTORY "${CDORDER_MAN_WORK}")
foreach(page ${CDORDER_MAN_PAGES})
  get_filename_component(name "${page}" NAME)
  file(READ "${page}" text)
  string(REPLACE "/usr/share/doc/cdorder" "${doc_dir}" text "${text}")
  file(WRITE "${CDORDER_MAN_WORK}/${name}" "${text}")
  execute_process(COMMAND "${CDORDER_GZIP}" -9n -c "${CDORDER_MAN_WORK}/${name}"
                  OUTPUT_FILE "${CDORDER_MAN_WORK}/${name}.gz" RESULT_VARIABLE packed)
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "cannot compress the manual page ${name}")
  endif()
  file(INSTALL "${CDORDER_MAN_WORK}/${name}.gz" DESTINATION "${man_dir}/man1")
endforeach()
