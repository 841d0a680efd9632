# Builds the web user interface into ui/dist with the UI's own tool chain.
# The top-level files apart: a recursive glob for them would also take ui/dist/index.html, which
# the step writes, and each build that writes it (a Debug tree beside this one) would put every
# other tree out of date.
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/*)
list(APPEND ui_sources ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/ui/package.json
  ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)
set(TAVILORNE_UI_STAMP ${CMAKE_BINARY_DIR}/ui-built.stamp CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${TAVILORNE_UI_STAMP}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-node.sh npm run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${TAVILORNE_UI_STAMP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  DEPENDS ${ui_sources}
  COMMENT "Building the user interface"
  VERBATIM)
add_custom_target(tavilorne_ui DEPENDS ${TAVILORNE_UI_STAMP})
