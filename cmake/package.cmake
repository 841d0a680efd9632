# Installing the program and packing it as a Debian package (`make package`): the executable, its
# licence and changelog, a desktop entry and the icon at three sizes, drawn from the favicon.
include(GNUInstallDirs)

set(TAVILORNE_PACKAGE_NAME tavilorne-surface)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${TAVILORNE_PACKAGE_NAME})

install(TARGETS tavilorne-surface RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE.txt DESTINATION ${doc_dir} RENAME copyright)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tavilorne-surface.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
set(package_files)
foreach(size 32 128 256)
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${TAVILORNE_PACKAGE_NAME}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${CMAKE_SOURCE_DIR}/ui/public/favicon.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/ui/public/favicon.svg
    COMMENT "Drawing the ${size} px icon"
    VERBATIM)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND package_files ${icon})
endforeach()

# Debian wants the changelog compressed, without a time stamp in the gzip header.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
install(FILES ${changelog} DESTINATION ${doc_dir})
list(APPEND package_files ${changelog})
add_custom_target(tavilorne_package_files ALL DEPENDS ${package_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVILORNE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Sorvendale)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mirevo M1-X Surface Control")
set(CPACK_PACKAGE_DESCRIPTION
  "Tavilorne Surface is a desktop control surface for broadcast audio:\n"
  "on-screen channel strips that drive a mixing core over its WebSocket API\n"
  "or Ember+, a software mixer of the computer's audio inputs onto PGM and\n"
  "PFL outputs, and a Mackie Control surface for a workstation over RTP-MIDI.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Sorvendale <surface@sorvendale.ch>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.sorvendale.ch)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time for the feedback mail, so the shared-library scan cannot see it.
find_package(CURL REQUIRED)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${CURL_VERSION_STRING})")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
