# halvorn_option(NAME DOC DEFAULT): a cache option when Halvorn is the top-level project; as a
# subproject a plain variable (DEFAULT unless the parent already set NAME), so that nothing of
# Halvorn's lands in the parent's cache.
macro(halvorn_option name doc default)
  if(HALVORN_TOP_LEVEL)
    option(${name} "${doc}" ${default})
  elseif(NOT DEFINED ${name})
    set(${name} ${default})
  endif()
endmacro()
