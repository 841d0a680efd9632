# Builds the web user interface into ui/dist with the UI's own tool chain.
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/*
  ${CMAKE_SOURCE_DIR}/ui/public/*
  ${CMAKE_SOURCE_DIR}/ui/index.html
  ${CMAKE_SOURCE_DIR}/ui/package.json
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
