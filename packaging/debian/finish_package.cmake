# Run by CPack on the staged tree, before it becomes the package: what Debian asks of every
# package and a plain `cmake --install` has no use for. The manual page is compressed, and the
# copyright and changelog go where every package keeps them. gzip -n leaves the name and time out
# of the header, so that the same sources give the same package.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/share/doc/${CPACK_PACKAGE_NAME}")

# A package whose changelog names another version would tell apt one thing and its own
# documentation another; refuse to build it.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" top LIMIT_COUNT 1)
if(NOT top MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog must begin with an entry for "
                      "${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}, not: ${top}")
endif()

set(directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/copyright" "${CMAKE_CURRENT_LIST_DIR}/changelog"
     DESTINATION "${doc}" FILE_PERMISSIONS ${file_permissions})

# The install's directories were made under the builder's umask, which may take away what
# every user of the system needs (077 would leave /usr/bin unreadable to all but root).
file(GLOB_RECURSE staged_entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS staged_entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS ${directory_permissions})
  endif()
endforeach()

foreach(file IN ITEMS "${doc}/changelog" "${staged}/share/man/man1/${CPACK_PACKAGE_NAME}.1")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
