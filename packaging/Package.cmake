# The Debian package, made by `cpack -G DEB` in a release build folder. Its library
# dependencies are worked out from the linked libraries (dpkg-shlibdeps); what the
# programs need but do not link is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files and collect them, with MP3 tag search")
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvex searches folder trees by name masks, dates, attributes, size and a phrase (in MP3 files, \
in the ID3v2 tag's text frames), lists and opens the files found, and copies them into a destination \
tree named by their last folder levels or by ARTIST - ALBUM from their tags. It has a Qt window \
(zorvex) and a command-line tool (zorvex-cli).")
set(CPACK_PACKAGE_CONTACT "Zorvex developers <zorvex@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a Qt platform plugin (xcb or wayland), which it loads at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# "Open" hands a file to the desktop's application through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
