# add_efi_driver(<Name>
#     ENTRY <entry point function>
#     SOURCES <driver sources...>
#     [LIB_DEFINITIONS <support library variant definitions...>]
#     [DEFINITIONS <build settings of the driver...>]
#     [DEPEX <dependency expression>]   a shipped driver: packaged with this expression
#     [BUDGET <bytes>]                  flash budget of the .efi (the size report marks an image over it)
#     [DISPATCH <n>])                   place in the notebook's DXE dispatch order (fwsim's "dispatch": "all")
#
# Everything the rest of the build knows about a driver is said here: the
# packaging (packaging/CMakeLists.txt), the size report and the scenario
# runner's dispatch order read it back from the global properties
# FW_SHIPPED_DRIVERS, FW_DRIVER_<Name>_DEPEX, FW_DRIVER_<Name>_BUDGET and
# FW_DISPATCHED_DRIVERS (fw_dispatch_order() gives the names in order).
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

# CMake's Generic platform gives the cross compiler no dependency-file flags,
# so without these an edited header would not rebuild the images that include
# it (the build would link stale objects).
if(FW_BUILD STREQUAL "firmware")
  set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
endif()

option(FW_LINK_MAP "Firmware build: write a link map beside each image (bin/<Name>.map)" OFF)

# Images have flash budgets, so they are built for size:
# - -Oz, and link-time optimisation across the driver and its copy of the
#   support library (calls into small library routines and hardware accessors
#   are inlined, unused parameters and branches go away);
# - no loop or SLP vectorisation: the library's fill, copy and compare loops
#   run over a few bytes, and vectorised they become hundreds of bytes of SSE
#   code and constant pools each.
set(FW_FIRMWARE_CFLAGS
  --target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -fshort-wchar -mno-red-zone -mno-stack-arg-probe
  -fno-threadsafe-statics -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections -nostdlibinc -Oz -flto -fno-vectorize -fno-slp-vectorize -Wall -Wextra -Werror)

# Link: sections 4 KiB apart in memory (each gets its own page protection:
# .text read+execute with read-only data merged in, .data read+write, .reloc
# read-only) but only 32 bytes apart in the file, as firmware images commonly
# are, so a few hundred bytes of data or a handful of fix-ups do not take a
# 512-byte block each. A fixed time stamp instead of /Brepro keeps the build
# reproducible without a debug directory.
set(FW_FIRMWARE_LINK_FLAGS
  /nologo /subsystem:efi_boot_service_driver /base:0 /filealign:32 /nodefaultlib /opt:ref /opt:icf
  /merge:.rdata=.text /debug:none /timestamp:0)

function(add_efi_driver name)
  cmake_parse_arguments(D "" "ENTRY;DEPEX;BUDGET;DISPATCH" "SOURCES;LIB_DEFINITIONS;DEFINITIONS" ${ARGN})
  if(NOT D_ENTRY)
    message(FATAL_ERROR "add_efi_driver(${name}) needs ENTRY")
  endif()
  if(D_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_efi_driver(${name}): unknown arguments ${D_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED D_DEPEX)
    set_property(GLOBAL APPEND PROPERTY FW_SHIPPED_DRIVERS ${name})
    set_property(GLOBAL PROPERTY FW_DRIVER_${name}_DEPEX "${D_DEPEX}")
  endif()
  if(D_BUDGET)
    if(NOT D_BUDGET MATCHES "^[0-9]+$")
      message(FATAL_ERROR "add_efi_driver(${name}): BUDGET is a number of bytes")
    endif()
    set_property(GLOBAL APPEND PROPERTY FW_BUDGETED_DRIVERS ${name})
    set_property(GLOBAL PROPERTY FW_DRIVER_${name}_BUDGET ${D_BUDGET})
  endif()
  if(D_DISPATCH)
    if(NOT D_DISPATCH MATCHES "^[0-9]+$")
      message(FATAL_ERROR "add_efi_driver(${name}): DISPATCH is a position (a number)")
    endif()
    set_property(GLOBAL APPEND PROPERTY FW_DISPATCHED_DRIVERS "${D_DISPATCH}:${name}")
  endif()

  # What fw_driver_library() needs to compile the driver's code into a test.
  list(TRANSFORM D_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE absolute_sources)
  set_property(GLOBAL PROPERTY FW_DRIVER_${name}_SOURCES ${absolute_sources})
  set_property(GLOBAL PROPERTY FW_DRIVER_${name}_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY FW_DRIVER_${name}_DEFINITIONS ${D_LIB_DEFINITIONS} ${D_DEFINITIONS})

  if(FW_BUILD STREQUAL "firmware")
    add_library(${name}_obj OBJECT ${D_SOURCES} ${FW_SUPPORT_LIB_SOURCES}
                ${FW_SUPPORT_DIR}/hw/HwAccessFirmware.cpp ${FW_SUPPORT_DIR}/hw/CompilerSupport.cpp)
    target_include_directories(${name}_obj PRIVATE ${FW_SUPPORT_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${name}_obj PRIVATE ${FW_FIRMWARE_CFLAGS})
    target_compile_definitions(${name}_obj PRIVATE FW_FIRMWARE_BUILD=1 ${D_LIB_DEFINITIONS} ${D_DEFINITIONS})
    # memcpy and friends stay ordinary objects: the link-time optimiser keeps
    # every library-call routine it is given in case code generation calls it,
    # while from an object file the linker drops those that nothing calls.
    set_source_files_properties(${FW_SUPPORT_DIR}/hw/CompilerSupport.cpp TARGET_DIRECTORY ${name}_obj
                                PROPERTIES COMPILE_OPTIONS -fno-lto)
    set(out ${CMAKE_BINARY_DIR}/bin/${name}.efi)
    set(map_flag "")
    set(map_out "")
    if(FW_LINK_MAP)
      set(map_out ${CMAKE_BINARY_DIR}/bin/${name}.map)
      set(map_flag /map:${map_out})
    endif()
    add_custom_command(
      OUTPUT ${out} ${map_out}
      COMMAND lld-link ${FW_FIRMWARE_LINK_FLAGS} /entry:${D_ENTRY} ${map_flag}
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
                           -fvisibility=hidden -fno-optimize-sibling-calls ${FW_FUZZ_COVERAGE} ${FW_COVERAGE_FLAGS})
    fw_fuzz_coverage_depends(${D_SOURCES} ${FW_SUPPORT_LIB_SOURCES} ${FW_SUPPORT_DIR}/hw/HwAccessHost.cpp
                             ${FW_SUPPORT_DIR}/hw/HostEntry.cpp)
    target_compile_definitions(${name} PRIVATE FW_HOST_BUILD=1 DRIVER_ENTRY=${D_ENTRY}
                               ${D_LIB_DEFINITIONS} ${D_DEFINITIONS})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${FW_IMAGE_DIR})
    # The images use nothing of the C++ runtime: without it they load with no
    # library of their own to map and relocate, into a runner that may carry
    # its C++ runtime statically.
    target_link_options(${name} PRIVATE -Wl,--as-needed ${FW_COVERAGE_FLAGS})
    set_property(GLOBAL APPEND PROPERTY FW_HOST_IMAGES ${name})
  endif()
endfunction()

# The names of the drivers with a DISPATCH place, in that order, into <out>.
function(fw_dispatch_order out)
  get_property(entries GLOBAL PROPERTY FW_DISPATCHED_DRIVERS)
  list(SORT entries COMPARE NATURAL)
  set(names)
  set(seen)
  foreach(e ${entries})
    string(REPLACE ":" ";" parts ${e})
    list(GET parts 0 position)
    list(GET parts 1 name)
    if(position IN_LIST seen)
      message(FATAL_ERROR "two drivers have DISPATCH ${position}")
    endif()
    list(APPEND seen ${position})
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Writes <file>: one "<Name> <budget>" line per driver with a BUDGET, for
# scripts/size-report.sh, which reads it from the image directory.
function(fw_write_budgets file)
  get_property(drivers GLOBAL PROPERTY FW_BUDGETED_DRIVERS)
  set(text "")
  foreach(d ${drivers})
    get_property(b GLOBAL PROPERTY FW_DRIVER_${d}_BUDGET)
    string(APPEND text "${d} ${b}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# fw_driver_library(<target> <Driver> [SOURCES <file names in the driver's folder...>])
#
# A static library of a driver's code for tests that call its routines in the
# test process instead of loading its image: the driver's sources (all, or the
# named ones), its copy of the support library and its build settings, exactly
# as add_efi_driver(<Driver>) recorded them. The driver's folder and the support
# headers are on the library's public include path.
function(fw_driver_library target driver)
  cmake_parse_arguments(L "" "" "SOURCES" ${ARGN})
  get_property(dir GLOBAL PROPERTY FW_DRIVER_${driver}_SOURCE_DIR)
  if(NOT dir)
    message(FATAL_ERROR "fw_driver_library(${target}): no driver ${driver} (add_efi_driver must come first)")
  endif()
  get_property(sources GLOBAL PROPERTY FW_DRIVER_${driver}_SOURCES)
  get_property(definitions GLOBAL PROPERTY FW_DRIVER_${driver}_DEFINITIONS)
  if(L_SOURCES)
    list(TRANSFORM L_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  endif()
  add_library(${target} STATIC ${sources} ${FW_SUPPORT_LIB_SOURCES})
  target_include_directories(${target} PUBLIC ${FW_SUPPORT_INCLUDE} ${dir})
  target_compile_definitions(${target} PUBLIC FW_HOST_BUILD=1 ${definitions})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()
