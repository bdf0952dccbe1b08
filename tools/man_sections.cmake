# Gives the manual page one section per subcommand: help2man sets the help of
# every command as one flat list under OPTIONS, each command's name a bare line.
# Run as: cmake -DPAGE=atmora.1 -P man_sections.cmake
file(READ "${PAGE}" _text)
string(REPLACE "\n.PP\nSubcommands:\n" "\n" _text "${_text}")
string(REGEX MATCHALL "\n[a-z]+\n\\.IP\n" _names "${_text}")
foreach(_found IN LISTS _names)
  string(STRIP "${_found}" _head)
  string(REGEX REPLACE "\n.*" "" _name "${_head}")
  string(TOUPPER "${_name}" _upper)
  string(REPLACE "${_found}" "\n.SH \"ATMORA ${_upper}\"\n.B atmora ${_name}\n.PP\n" _text "${_text}")
endforeach()
string(REPLACE "\nPositionals:\n" "\n.SS Arguments\n" _text "${_text}")
string(REPLACE "\n.IP\nOptions:\n" "\n.SS Options\n" _text "${_text}")
string(REPLACE "\nOptions:\n" "\n.SS Options\n" _text "${_text}")
file(WRITE "${PAGE}" "${_text}")
