# What the tool carries besides its sources: its version (refreshed from git at every build)
# and, made by the tool just built from its own command table, the man page and the completion.
set(ORVIK_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/ToolVersion.cpp)
add_custom_target(orvik-ras-version
  COMMAND ${CMAKE_COMMAND} -DORVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DORVIK_VERSION=${PROJECT_VERSION}
          -DORVIK_OUTPUT=${ORVIK_VERSION_SOURCE} -P ${CMAKE_SOURCE_DIR}/cmake/ToolVersion.cmake
  BYPRODUCTS ${ORVIK_VERSION_SOURCE}
  COMMENT "orvik-ras version" VERBATIM)
target_sources(orvik-ras PRIVATE ${ORVIK_VERSION_SOURCE})
# On its own even in a batched build: every commit rewrites it, and only it is recompiled.
set_source_files_properties(${ORVIK_VERSION_SOURCE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
add_dependencies(orvik-ras orvik-ras-version)

add_custom_command(OUTPUT ${ORVIK_DOCS_DIR}/orvik-ras.1 ${ORVIK_DOCS_DIR}/orvik-ras.bash
  COMMAND $<TARGET_FILE:orvik-ras> --write-docs ${ORVIK_DOCS_DIR}
  DEPENDS orvik-ras COMMENT "orvik-ras man page and bash completion" VERBATIM)
add_custom_target(orvik-ras-docs ALL DEPENDS ${ORVIK_DOCS_DIR}/orvik-ras.1 ${ORVIK_DOCS_DIR}/orvik-ras.bash)
