# The Windows build (included by the top CMakeLists.txt on WIN32): pelcor.dll
# against the real API, its import libraries, pelcor.exe, the tests that run
# both under Wine beside the Linux build, and the ZIP package.

# The runtime's printf is mingw's own, with the C99 conversions the library's
# messages use (%zu, %lld), the same on every Windows. The headers offer only
# what Windows NT 4.0 has, so a newer call fails the build instead of the load.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0400 WINVER=0x0400)
# The GCC and C++ runtimes are linked in: the DLL needs only system DLLs and
# Mirvex.dll.
add_link_options(-static-libgcc -static-libstdc++)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PELCOR_WINDOWS_ARCH i686)
  # Stdcall names carry their argument bytes on i686.
  set(stdcall_4 "@4")
  set(stdcall_12 "@12")
else()
  set(PELCOR_WINDOWS_ARCH x86_64)
  set(stdcall_4 "")
  set(stdcall_12 "")
endif()
set(generated ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${generated})

# The home directory component: Mirvex.dll, imported by ordinal only. The same
# description makes the import library and the tests' stand-in.
set(PELCOR_MIRVEX_DEF ${generated}/mirvex.def)
file(WRITE ${PELCOR_MIRVEX_DEF}
  "; Mirvex.dll, the product's home directory component: by ordinal only.\n"
  "LIBRARY \"Mirvex.dll\"\n"
  "EXPORTS\n"
  "  GetHomeDirectory${stdcall_12} @503 NONAME\n"
  "  PrepareHomeQuery${stdcall_4} @510 NONAME\n")
set(mirvex_import ${generated}/libmirvex.a)
add_custom_command(OUTPUT ${mirvex_import}
  COMMAND ${CMAKE_DLLTOOL} -d ${PELCOR_MIRVEX_DEF} -D Mirvex.dll -l ${mirvex_import}
  DEPENDS ${PELCOR_MIRVEX_DEF}
  COMMENT "Making the import library of Mirvex.dll")
# pelcor.exe does not import it: the program loads it itself, only for a
# command that needs it (host/library_windows.cpp).
add_custom_target(pelcor_mirvex_import DEPENDS ${mirvex_import})

# The version as Windows keeps it, for the DLL and the program.
function(pelcor_version_resource out name type description)
  set(PELCOR_RC_NAME ${name})
  set(PELCOR_RC_FILETYPE ${type})
  set(PELCOR_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${generated}/${name}.rc @ONLY)
  set(${out} ${generated}/${name}.rc PARENT_SCOPE)
endfunction()

# The core library: every subsystem in one static archive. Its objects define
# the exports that pelcor.h declares (PELCOR_BUILDING: not imported).
set(core_objects "")
foreach(subsystem ${PELCOR_SUBSYSTEMS})
  list(APPEND core_objects $<TARGET_OBJECTS:pelcor_${subsystem}>)
  target_compile_definitions(pelcor_${subsystem} PRIVATE PELCOR_BUILDING)
endforeach()
add_library(pelcor_core STATIC ${core_objects})
target_include_directories(pelcor_core PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
# The image format alone: the host's offline commands link just this.
add_library(pelcor_format_reader STATIC $<TARGET_OBJECTS:pelcor_base> $<TARGET_OBJECTS:pelcor_format>)
target_include_directories(pelcor_format_reader PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
add_dependencies(pelcor_core pelcor_mirvex_import)

# pelcor.dll: the six exports at their ordinals (pelcor.def), DllMain as the
# entry point, the version resource. The import library for mingw comes from
# the link, the one for Microsoft's linker from the same export table.
pelcor_version_resource(dll_rc pelcor.dll VFT_DLL "pelcor recovery-image library")
add_library(pelcor SHARED cmake/empty.cpp src/exports/load/pelcor.def ${dll_rc})
target_include_directories(pelcor PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pelcor PRIVATE pelcor_core ${mirvex_import})
set_target_properties(pelcor PROPERTIES
  PREFIX ""
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a"
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/exports/load/pelcor.def)
add_custom_command(TARGET pelcor POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/src/exports/load/pelcor.def -D pelcor.dll
          -l ${PROJECT_BINARY_DIR}/pelcor.lib
  COMMENT "Making pelcor.lib for Microsoft's linker")

# pelcor.exe, the host program.
if(PELCOR_HOST)
  add_subdirectory(host)
endif()

# The floor program that bench/peers measures pelcor.exe against.
if(PELCOR_BENCH)
  add_subdirectory(bench)
endif()

if(PELCOR_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# The package: cpack in the binary folder makes pelcor-VERSION-ARCH.zip.
install(FILES ${PROJECT_BINARY_DIR}/pelcor.dll ${PROJECT_BINARY_DIR}/libpelcor.dll.a
              ${PROJECT_BINARY_DIR}/pelcor.lib DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/include/pelcor.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/docs/host.md DESTINATION doc)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pelcor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-${PELCOR_WINDOWS_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
