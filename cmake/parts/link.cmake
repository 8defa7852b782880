# The web engine's pkg-config flags bring gmodule's -Wl,--export-dynamic, which
# puts every symbol of the program in its dynamic table. Nothing looks the
# program's own symbols up at run time (no GtkBuilder signal autoconnect, no
# modules loaded that call back into it), so the table is left out.
foreach(prop INTERFACE_LINK_OPTIONS INTERFACE_LINK_LIBRARIES)
  get_target_property(flags PkgConfig::OSDEPS ${prop})
  if(flags)
    list(REMOVE_ITEM flags "-Wl,--export-dynamic" "-rdynamic")
    set_target_properties(PkgConfig::OSDEPS PROPERTIES ${prop} "${flags}")
  endif()
endforeach()
