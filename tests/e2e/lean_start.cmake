# dorvan-cli starts without the libraries only some commands need: no TLS
# (libssl, libcrypto: HTTPS goes through libcurl, loaded on first need), no
# libcurl, no Access reader (libmdb) and no GLib under it. Fails when ldd
# lists any of them as loaded at start.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
foreach(library IN ITEMS libssl libcrypto libcurl libmdb libglib)
  if(listed MATCHES "(^|[\n\t ])${library}[.-]")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start:\n${listed}")
  endif()
endforeach()
message(STATUS "none of libssl, libcrypto, libcurl, libmdb, libglib at the start of ${PROGRAM}")
