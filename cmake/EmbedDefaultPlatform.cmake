# Embeds platforms/default.json into the emulator as the built-in platform. Reconfigures
# when the file changes, so the tool always carries the file's current content.
set(ORVIK_DEFAULT_PLATFORM_JSON ${CMAKE_SOURCE_DIR}/platforms/default.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVIK_DEFAULT_PLATFORM_JSON})
file(READ ${ORVIK_DEFAULT_PLATFORM_JSON} ORVIK_DEFAULT_PLATFORM_TEXT)
set(ORVIK_DEFAULT_PLATFORM_SOURCE ${CMAKE_BINARY_DIR}/generated/DefaultPlatformText.cpp)
file(CONFIGURE OUTPUT ${ORVIK_DEFAULT_PLATFORM_SOURCE} CONTENT
"// Generated from platforms/default.json at configure time.
#include \"emulator/model/PlatformFile.h\"

namespace orvik::emu {

const std::string &DefaultPlatformText() {
  static const std::string text = R\"ORVIKPLATFORM(@ORVIK_DEFAULT_PLATFORM_TEXT@)ORVIKPLATFORM\";
  return text;
}

}  // namespace orvik::emu
" @ONLY)
# Compiled on its own even in a batched build: a changed platform file recompiles it alone.
set_source_files_properties(${ORVIK_DEFAULT_PLATFORM_SOURCE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
