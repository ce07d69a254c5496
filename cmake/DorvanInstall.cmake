# Installing and removing. `cmake --install` writes the programs (apps/), the
# gateway files (src/install), the deployment examples, the service unit, the
# menu entry and its icon (src/deploy). Before any of it, the folders the
# install is about to create are recorded, so that the `uninstall` target
# removes exactly the files of install_manifest.txt and then those folders,
# when empty. Both lists hold paths without DESTDIR; the uninstall adds the
# DESTDIR it is given. Included before the subfolders: install rules run in order.
include(GNUInstallDirs)

set(DORVAN_INSTALL_FOLDERS
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_DATADIR}/applications
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  ${CMAKE_INSTALL_DATADIR}/dorvan/gateway
  ${CMAKE_INSTALL_DATADIR}/dorvan/deploy
  lib/systemd/system)
set(DORVAN_CREATED_FOLDERS_FILE ${CMAKE_BINARY_DIR}/install_created_folders.txt)

install(CODE "
  set(created)
  if(EXISTS \"${DORVAN_CREATED_FOLDERS_FILE}\")
    file(STRINGS \"${DORVAN_CREATED_FOLDERS_FILE}\" created)
  endif()
  foreach(folder IN ITEMS ${DORVAN_INSTALL_FOLDERS})
    set(path \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
    while(NOT EXISTS \"\$ENV{DESTDIR}\${path}\" AND NOT path STREQUAL \"/\" AND NOT path STREQUAL \"\")
      list(APPEND created \"\${path}\")
      get_filename_component(path \"\${path}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES created)
  list(JOIN created \"\\n\" text)
  file(WRITE \"${DORVAN_CREATED_FOLDERS_FILE}\" \"\${text}\\n\")")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DCREATED=${DORVAN_CREATED_FOLDERS_FILE} -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)
