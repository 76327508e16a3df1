# The build tree's data folder, laid out as the installed one (share/orvik-ras/ beside the
# tool's folder), so the tool finds platforms and scenarios the same way in both. The folders
# are links to the sources: an edited platform file is used without rebuilding.
set(ORVIK_BUILD_DATA_DIR ${CMAKE_BINARY_DIR}/share/orvik-ras)
file(MAKE_DIRECTORY ${ORVIK_BUILD_DATA_DIR})
foreach(folder platforms scenarios)
  if(NOT EXISTS ${ORVIK_BUILD_DATA_DIR}/${folder} AND NOT IS_SYMLINK ${ORVIK_BUILD_DATA_DIR}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${ORVIK_BUILD_DATA_DIR}/${folder} SYMBOLIC)
  endif()
endforeach()

# Editors and clang tools look for the compile database at the top of the tree.
if(ORVIK_LINK_COMPILE_COMMANDS)
  file(CREATE_LINK ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_SOURCE_DIR}/compile_commands.json SYMBOLIC)
endif()
