# add_efi_driver(<Name>
#     ENTRY <entry point function>
#     SOURCES <driver sources...>
#     [LIB_DEFINITIONS <support library variant definitions...>]
#     [DEFINITIONS <build settings of the driver...>])
#
# Firmware build: build/firmware/bin/<Name>.efi, a PE32+ boot-service driver with
#   its own copy of the support library.
# Host build: build/<preset>/images/<Name>.so, a shared object that the emulated
#   platform's image loader copies and loads afresh for every load.
#
# The support library is compiled into every image with that image's variant
# definitions, as each driver links its own copy.

set(FW_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../support)
file(GLOB FW_SUPPORT_LIB_SOURCES CONFIGURE_DEPENDS ${FW_SUPPORT_DIR}/lib/*.cpp)
set(FW_SUPPORT_INCLUDE ${FW_SUPPORT_DIR}/include)
set(FW_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
set(FW_EFI_IMAGES "" CACHE INTERNAL "")

set(FW_FIRMWARE_CFLAGS
  --target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -fshort-wchar -mno-red-zone -mno-stack-arg-probe
  -fno-threadsafe-statics -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections -nostdlibinc -Os -Wall -Wextra -Werror)

function(add_efi_driver name)
  cmake_parse_arguments(D "" "ENTRY" "SOURCES;LIB_DEFINITIONS;DEFINITIONS" ${ARGN})
  if(NOT D_ENTRY)
    message(FATAL_ERROR "add_efi_driver(${name}) needs ENTRY")
  endif()

  if(FW_BUILD STREQUAL "firmware")
    add_library(${name}_obj OBJECT ${D_SOURCES} ${FW_SUPPORT_LIB_SOURCES}
                ${FW_SUPPORT_DIR}/hw/HwAccessFirmware.cpp ${FW_SUPPORT_DIR}/hw/CompilerSupport.cpp)
    target_include_directories(${name}_obj PRIVATE ${FW_SUPPORT_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${name}_obj PRIVATE ${FW_FIRMWARE_CFLAGS})
    target_compile_definitions(${name}_obj PRIVATE FW_FIRMWARE_BUILD=1 ${D_LIB_DEFINITIONS} ${D_DEFINITIONS})
    set(out ${CMAKE_BINARY_DIR}/bin/${name}.efi)
    add_custom_command(
      OUTPUT ${out}
      COMMAND lld-link /nologo /subsystem:efi_boot_service_driver /entry:${D_ENTRY} /base:0
              /filealign:512 /nodefaultlib /opt:ref /opt:icf /merge:.rdata=.text /debug:none /Brepro
              /out:${out} $<TARGET_OBJECTS:${name}_obj>
      DEPENDS ${name}_obj $<TARGET_OBJECTS:${name}_obj>
      COMMAND_EXPAND_LISTS
      COMMENT "Linking ${name}.efi")
    add_custom_target(${name} ALL DEPENDS ${out})
    set(FW_EFI_IMAGES ${FW_EFI_IMAGES} ${name} CACHE INTERNAL "")
  else()
    add_library(${name} MODULE ${D_SOURCES} ${FW_SUPPORT_LIB_SOURCES}
                ${FW_SUPPORT_DIR}/hw/HwAccessHost.cpp ${FW_SUPPORT_DIR}/hw/HostEntry.cpp)
    target_include_directories(${name} PRIVATE ${FW_SUPPORT_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
    # Driver code is freestanding in both builds; only its hardware backend differs.
    target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics
                           -fvisibility=hidden -fno-optimize-sibling-calls)
    target_compile_definitions(${name} PRIVATE FW_HOST_BUILD=1 DRIVER_ENTRY=${D_ENTRY}
                               ${D_LIB_DEFINITIONS} ${D_DEFINITIONS})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${FW_IMAGE_DIR})
    set_property(GLOBAL APPEND PROPERTY FW_HOST_IMAGES ${name})
  endif()
endfunction()
