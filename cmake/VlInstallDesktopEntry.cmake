# Run by `cmake --install` (install(SCRIPT)): writes the station's desktop entry, whose Exec is the
# full path of the installed command under the prefix the install is made for. VL_DESKTOP_TEMPLATE
# names the template; its @VL_STATION_COMMAND@ takes the command.
file(READ "${VL_DESKTOP_TEMPLATE}" vl_entry)
set(vl_command "${CMAKE_INSTALL_PREFIX}/bin/Velstrand")
# Another character than these makes the path a quoted argument. Inside the quotes a backslash,
# '"', '`' and '$' take a backslash, which is itself written as two: the entry's value rules
# halve backslashes before the quoting rules are applied.
if(NOT vl_command MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\\" "\\\\\\\\" vl_command "${vl_command}")
  string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" vl_command "${vl_command}")
  set(vl_command "\"${vl_command}\"")
endif()
string(REPLACE "@VL_STATION_COMMAND@" "${vl_command}" vl_entry "${vl_entry}")
set(vl_apps "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
message(STATUS "Installing: ${vl_apps}/velstrand.desktop")
file(WRITE "${vl_apps}/velstrand.desktop" "${vl_entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/velstrand.desktop")
