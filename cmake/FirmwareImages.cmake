# The PE32+ images under test. The host build runs the firmware build of the
# same sources as a sub-build in <build>/firmware (its own toolchain, the same
# flags as the firmware preset, no sanitizer), so that the platform can load the
# .efi files without depending on another preset having been built first.
# scripts/test.sh checks that these files are byte for byte the ones the
# firmware preset ships. The link maps it writes let Platform::imageSymbol()
# find a driver's internal functions (a test's way in) without changing a byte
# of the images.
include(ExternalProject)

set(FW_EFI_IMAGE_DIR ${CMAKE_BINARY_DIR}/firmware/bin)
set(fw_launchers)
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER)
    list(APPEND fw_launchers -DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

ExternalProject_Add(firmware-images
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/firmware
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/FirmwareToolchain.cmake
             -DCMAKE_BUILD_TYPE=MinSizeRel -DFW_BUILD=firmware -DCMAKE_C_COMPILER=clang
             -DCMAKE_CXX_COMPILER=clang++ -DFW_LINK_MAP=ON
             -DFW_TEST_BOARDS=ON ${fw_launchers}
  # The images only (size-report depends on every one of them), not the packages.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target size-report
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# Whatever loads images (tests, fwsim) depends on the images of both kinds.
set_property(GLOBAL APPEND PROPERTY FW_HOST_IMAGES firmware-images)
