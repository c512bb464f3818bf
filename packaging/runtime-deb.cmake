# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# finishes the shared library's package as Debian wants it. CPack gives a
# package with a library in /usr/lib maintainer scripts that call ldconfig
# (lintian: maintscript-calls-ldconfig); Debian runs ldconfig through libc's
# trigger instead (lacks-ldconfig-trigger). So the package is unpacked, its
# postinst and postrm dropped, the trigger added, and it is packed again. It
# is also marked Multi-Arch: same (its files are the same on every
# architecture but for the library's own directory), so that the packages of
# several architectures can be installed side by side.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nDescription:" "\nMulti-Arch: same\nDescription:"
                       control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  file(CHMOD ${tree}/DEBIAN/triggers ${tree}/DEBIAN/control
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
