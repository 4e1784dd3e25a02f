# The Debian package: the three deliverables and the data folder in /usr/lib/ostrevane, the
# programs linked from /usr/bin, the desktop entry with the ostrevane: link handler, the icon, and
# the polkit action that names the elevated worker. Built with CPack (scripts/package).
#
# Nothing under /usr is written at run time: the programs keep their state in the user's folders,
# /run/ostrevane and /var/lib/Ostrevane.

set(ostrevane_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(ostrevane_pkg_out "${PROJECT_BINARY_DIR}/packaging")

# The data folder is whatever the build put beside the programs (the app module, its QML
# and the generated assets), installed as it stands.
install(DIRECTORY ${OSTREVANE_BIN_DIR}/data/ DESTINATION lib/ostrevane/data
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Files installed as files are not stripped by CPack; the module is a shared library among them.
install(CODE "if(CPACK_STRIP_FILES OR \"\${CMAKE_INSTALL_DO_STRIP}\")
  file(GLOB_RECURSE modules \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/ostrevane/data/*.so\")
  foreach(module IN LISTS modules)
    execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note \${module} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()")
install(CODE "file(CREATE_LINK ../lib/ostrevane/OstrevaneNative
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/ostrevane-native\" SYMBOLIC)")
install(FILES ${ostrevane_pkg}/org.ostrevane.native.policy DESTINATION share/polkit-1/actions)

configure_file(${ostrevane_pkg}/changelog.in ${ostrevane_pkg_out}/changelog @ONLY)
add_custom_command(OUTPUT ${ostrevane_pkg_out}/changelog.gz
  COMMAND gzip -9nf -k ${ostrevane_pkg_out}/changelog
  DEPENDS ${ostrevane_pkg_out}/changelog
  COMMENT "package changelog")
add_custom_target(ostrevane_package_docs ALL DEPENDS ${ostrevane_pkg_out}/changelog.gz)
install(FILES ${ostrevane_pkg}/copyright ${ostrevane_pkg_out}/changelog.gz DESTINATION share/doc/ostrevane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrevane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ostrevane)
set(CPACK_PACKAGE_CONTACT "Ostrevane <support@ostrevane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The update Parts name the installer "ostrevane-" and the version code.
set(CPACK_PACKAGE_FILE_NAME "ostrevane-${OSTREVANE_VERSION_CODE}")
set(CPACK_DEBIAN_FILE_NAME "ostrevane-${OSTREVANE_VERSION_CODE}.deb")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec starts the elevated worker; xdg-open opens the account page and installers; nft is
# not needed (libnftables is linked), iproute2 neither (rtnetlink is spoken directly).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1, xdg-utils, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtquick-shapes, qml6-module-qtqml-workerscript, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${ostrevane_pkg}/prerm;${ostrevane_pkg}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client for AmneziaWG and WireGuard tunnels")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ostrevane imports AmneziaWG and WireGuard tunnel profiles or activates a
 subscription of the Ostrevane service, lists the locations with their
latency and connects with one tap. Traffic goes through the tunnel behind
firewall rules; optional site routing sends chosen domains around it.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ostrevane.example/")
include(CPack)
