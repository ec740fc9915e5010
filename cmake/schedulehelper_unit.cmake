# Writes the systemd user unit from its template for a helper installed at
# `executable`. Used at configure time (the package's unit) and at install
# time (the unit of a prefix install, whose prefix is known only then).
function(sh_write_unit template executable unit)
  # systemd splits ExecStart like a shell word list and expands "%"
  # specifiers, so the path is quoted and escaped.
  string(REPLACE "\\" "\\\\" quoted "${executable}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(SH_UNIT_EXEC_START "\"${quoted}\"")
  configure_file("${template}" "${unit}" @ONLY)
endfunction()
