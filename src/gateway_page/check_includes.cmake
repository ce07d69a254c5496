# cmake -DFILES=<a;b;...> -DFORBIDDEN=<regex;...> -DLAYER=<name> -DSTAMP=<file> -P check_includes.cmake
# Fails when a file of a layer includes what the layer may not use.
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    foreach(pattern IN LISTS FORBIDDEN)
      if(line MATCHES "${pattern}")
        message(FATAL_ERROR "${file}: '${line}' is not for the gateway layer ${LAYER}")
      endif()
    endforeach()
  endforeach()
endforeach()
file(TOUCH "${STAMP}")
