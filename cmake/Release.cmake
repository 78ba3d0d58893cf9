# The release: what a user drops into the host's folder, and nothing else.
# `cmake --install` (or CPack, which installs into its own staging folder)
# writes the stripped plug-in, its language modules, the tools (the Alpaca
# server's tray launcher among them), the protocol
# reference, the manuals of the Alpaca server and the capture tool and a
# short install text; the plug-in's debug information goes to
# ${CMAKE_BINARY_DIR}/debug/Ambrel.dll.debug, linked from the DLL by
# debuglink, outside the release. Test programs and test fixtures are never
# installed. Win32 builds only. The same files, installed into a staging
# folder of the build, make the setup program (packaging/Ambrel.nsi) beside
# the zip.

install(TARGETS Ambrel RUNTIME DESTINATION . LIBRARY DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/bin/Ambrel.ENU ${CMAKE_BINARY_DIR}/bin/Ambrel.DEU DESTINATION .)
foreach(tool IN ITEMS ambrel-capture ambrel-conform ambrel-alpaca ambrel-alpaca-tray)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION .)
  endif()
endforeach()
foreach(doc IN ITEMS docs/protocol.md docs/alpaca.md docs/capture.md)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${doc})
    install(FILES ${CMAKE_SOURCE_DIR}/${doc} DESTINATION .)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/INSTALL.txt DESTINATION .)

# After the files are in place: the plug-in's debug information is moved out
# and linked, the programs lose theirs.
find_program(AMBREL_OBJCOPY i686-w64-mingw32-objcopy REQUIRED)
find_program(AMBREL_STRIP i686-w64-mingw32-strip REQUIRED)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(debug \"${CMAKE_BINARY_DIR}/debug\")
  file(MAKE_DIRECTORY \"\${debug}\")
  execute_process(COMMAND \"${AMBREL_OBJCOPY}\" --only-keep-debug \"\${root}/Ambrel.dll\"
    \"\${debug}/Ambrel.dll.debug\" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND \"${AMBREL_OBJCOPY}\" --strip-debug --strip-unneeded
    --add-gnu-debuglink=\${debug}/Ambrel.dll.debug \"\${root}/Ambrel.dll\" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB programs \"\${root}/*.exe\")
  foreach(program IN LISTS programs)
    execute_process(COMMAND \"${AMBREL_STRIP}\" --strip-debug \"\${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Ambrel)
set(CPACK_PACKAGE_VENDOR "The Ambrel project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME Ambrel-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/release)
include(CPack)

# The setup program, Ambrel-<version>-setup.exe in release/ beside the zip:
# the files installed into setup-stage/, packed by makensis (Debian's nsis).
# Part of every build, so that the tests install what the release ships; it
# is made again only when one of its files has changed.
find_program(AMBREL_MAKENSIS makensis)
if(AMBREL_MAKENSIS)
  set(setup_stage ${CMAKE_BINARY_DIR}/setup-stage)
  set(AMBREL_SETUP_PROGRAM ${CMAKE_BINARY_DIR}/release/Ambrel-${PROJECT_VERSION}-setup.exe)
  add_custom_command(OUTPUT ${AMBREL_SETUP_PROGRAM}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${setup_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${setup_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/release
    COMMAND ${AMBREL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${setup_stage}
      -DICON=${CMAKE_SOURCE_DIR}/tray/ambrel-alpaca-tray.ico -DOUTFILE=${AMBREL_SETUP_PROGRAM}
      ${CMAKE_SOURCE_DIR}/packaging/Ambrel.nsi
    DEPENDS Ambrel ambrel_language_modules ambrel-capture ambrel-conform ambrel-alpaca ambrel-alpaca-tray
      ${CMAKE_SOURCE_DIR}/packaging/Ambrel.nsi ${CMAKE_SOURCE_DIR}/packaging/INSTALL.txt
      ${CMAKE_SOURCE_DIR}/tray/ambrel-alpaca-tray.ico
      ${CMAKE_SOURCE_DIR}/docs/protocol.md ${CMAKE_SOURCE_DIR}/docs/alpaca.md ${CMAKE_SOURCE_DIR}/docs/capture.md
    COMMENT "The setup program ${AMBREL_SETUP_PROGRAM}"
    VERBATIM)
  add_custom_target(ambrel_setup ALL DEPENDS ${AMBREL_SETUP_PROGRAM})
else()
  message(STATUS "makensis not found: no setup program (scripts/setup.sh installs nsis)")
endif()
