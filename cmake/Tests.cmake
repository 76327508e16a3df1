# The tests, one GoogleTest program per CTest label, so `ctest -L unit` runs the fast set:
#   integration  tests/integration/ (the whole driver booted, fault sweeps, image parity)
#   tool         tests/tools/, any *ToolTest.cpp, and the installed tree (tests/install/)
#   image        tests/image/ (the firmware image file itself)
#   unit         everything else
#   browser      tests/browser/ (the report in headless Chromium), a program of its own
# Files under tests/ that are not *Test.cpp are helpers shared by all programs.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB_RECURSE ORVIK_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER ORVIK_TEST_FILES EXCLUDE REGEX "/tests/browser/")

set(ORVIK_TEST_HELPERS)
foreach(label unit integration tool image)
  set(ORVIK_TESTS_${label})
endforeach()
foreach(src ${ORVIK_TEST_FILES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
  if(NOT rel MATCHES "Test\\.cpp$")
    list(APPEND ORVIK_TEST_HELPERS ${src})
  elseif(rel MATCHES "^integration/")
    list(APPEND ORVIK_TESTS_integration ${src})
  elseif(rel MATCHES "^tools/" OR rel MATCHES "ToolTest\\.cpp$")
    list(APPEND ORVIK_TESTS_tool ${src})
  elseif(rel MATCHES "^image/")
    list(APPEND ORVIK_TESTS_image ${src})
  else()
    list(APPEND ORVIK_TESTS_unit ${src})
  endif()
endforeach()

add_library(orvik_test_support STATIC ${ORVIK_TEST_HELPERS})
target_link_libraries(orvik_test_support PUBLIC orvik_emulator GTest::gtest GTest::gmock)
target_compile_definitions(orvik_test_support PUBLIC
  ORVIK_TOOL_PATH="$<TARGET_FILE:orvik-ras>"
  ORVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
if(ORVIK_BUILD_EFI)
  target_compile_definitions(orvik_test_support PUBLIC ORVIK_EFI_IMAGE="${ORVIK_EFI}")
endif()

foreach(label unit integration tool image)
  if(NOT ORVIK_TESTS_${label})
    continue()
  endif()
  set(program orvik_tests_${label})
  add_executable(${program} ${ORVIK_TESTS_${label}})
  target_link_libraries(${program} PRIVATE orvik_test_support GTest::gtest_main)
  add_dependencies(${program} orvik-ras)
  if(ORVIK_BUILD_EFI)
    add_dependencies(${program} orvik-ras-efi)
  endif()
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label})
endforeach()

# Every writable variable of the driver is module state in the one section the reset clears
# (not in the coverage build, whose instrumentation adds counters of its own to every object).
if(NOT ORVIK_COVERAGE)
  add_test(NAME DriverModuleState.EveryVariableInSection
           COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check-module-state.sh $<TARGET_FILE:orvik_driver>)
  set_tests_properties(DriverModuleState.EveryVariableInSection PROPERTIES LABELS unit)
endif()
# A driver folder includes only the folders below it in the layer order; so does an emulator folder.
add_test(NAME Layers.IncludesPointDown COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check-layers.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Layers.IncludesPointDown PROPERTIES LABELS unit)
# The driver library links without the emulator or any other library.
add_test(NAME DriverLibrary.DefinesEverySymbolItUses
         COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check-driver-undefined.sh $<TARGET_FILE:orvik_driver>)
set_tests_properties(DriverLibrary.DefinesEverySymbolItUses PROPERTIES LABELS unit)

if(ORVIK_BUILD_EFI)
  # The installed tree and the Debian package, used as their users would.
  add_test(NAME InstallTree.RunsFromAnotherFolder
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install-and-run.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(InstallTree.RunsFromAnotherFolder PROPERTIES LABELS tool)
  find_program(ORVIK_DPKG_DEB dpkg-deb)
  if(ORVIK_DPKG_DEB)
    add_test(NAME InstallTree.DebianPackage COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/package.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(InstallTree.DebianPackage PROPERTIES LABELS tool)
  endif()
endif()

# The platform-file schema against the shipped platforms, their dumps, the fuzz seeds and the
# loader (Debian's python3-jsonschema; /usr/bin first so another Python on the PATH is not taken).
find_program(ORVIK_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ORVIK_PYTHON3 python3)
if(ORVIK_PYTHON3)
  add_test(NAME PlatformSchema.ShippedDumpedSeedsAndRefusals
           COMMAND ${ORVIK_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/platforms/schema_test.py ${CMAKE_SOURCE_DIR} $<TARGET_FILE:orvik-ras>)
  set_tests_properties(PlatformSchema.ShippedDumpedSeedsAndRefusals PROPERTIES LABELS tool)
  if(ORVIK_BUILD_EFI)
    # Every command the README shows, run as shown (it shows the build with the firmware image).
    add_test(NAME Readme.EveryCommandWorksAsShown
             COMMAND ${ORVIK_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/readme/readme_commands.py ${CMAKE_SOURCE_DIR} $<TARGET_FILE:orvik-ras>)
    set_tests_properties(Readme.EveryCommandWorksAsShown PROPERTIES LABELS tool)
  endif()
endif()

if(ORVIK_LINK_COMPILE_COMMANDS)
  # Editors find the compile database at the top of the tree.
  add_test(NAME Build.CompileCommandsLinkedAtTheTop
           COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_SOURCE_DIR}/compile_commands.json)
  set_tests_properties(Build.CompileCommandsLinkedAtTheTop PROPERTIES LABELS unit PASS_REGULAR_EXPRESSION "\"file\"")
endif()

# The report opened in headless Chromium (label browser).
file(GLOB ORVIK_BROWSER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/browser/*.cpp)
add_executable(orvik_browser_tests ${ORVIK_BROWSER_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/ToolRunner.cpp)
target_link_libraries(orvik_browser_tests PRIVATE orvik_emulator GTest::gtest GTest::gtest_main)
target_compile_definitions(orvik_browser_tests PRIVATE
  ORVIK_TOOL_PATH="$<TARGET_FILE:orvik-ras>"
  ORVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ORVIK_BROWSER_OUT="${CMAKE_BINARY_DIR}/browser")
add_dependencies(orvik_browser_tests orvik-ras)
gtest_discover_tests(orvik_browser_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS browser)
