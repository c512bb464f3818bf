# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# the commands' package depends on the libmicrohttpd that feed-watch needs,
# CPACK_FP_MHD_MIN_VERSION, where dpkg-shlibdeps named the older version of
# the library's symbols file (0.9.50 for the symbols feed-watch calls; the
# newer behaviour it counts on has no symbol of its own).
if(NOT CPACK_FP_MHD_MIN_VERSION)
  return()  # no feed-watch in this build
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_TOOLS_PACKAGE_NAME}_")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "(libmicrohttpd[0-9]+) \\(>= [^)]*\\)"
                       "\\1 (>= ${CPACK_FP_MHD_MIN_VERSION})" control
                       "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  file(CHMOD ${tree}/DEBIAN/control
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
