# SPDX-License-Identifier: MIT
# The Debian package (scripts/package builds it): cpack -G DEB in a release build whose
# install prefix is /usr. Dependencies on shared libraries come from dpkg-shlibdeps; the
# rest are what it cannot see: Qt loads its platform plugin at run time, and the window's
# captions need a Japanese font.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tramelka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tramelka authors")
set(CPACK_PACKAGE_CONTACT "The Tramelka authors <authors@tramelka.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mark BMP images with an 8-pixel reference grid")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tramelka.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# The long description only: CPack puts the summary above it and indents every line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tramelka lightens every pixel on a row or column whose index is a
multiple of 8, so that pixel artists can check their 8 x 8 tiles and
anyone can burn a reference grid into many BMP images at once.

It has a small window (tramelka) and a command-line tool (tramelka-cli).
Each original is kept beside the marked image as a .bak backup, and a
marking can be undone with tramelka-cli --restore.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
