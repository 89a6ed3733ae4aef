# LORIMEX installed the two ways a user installs it, and its manual page. The cases that install
# from the build directory share its install manifest, so they take a lock and run one at a time.
# A case whose tools are missing says so and is skipped (status 77).
foreach(case prefix manual-page package lintian)
  add_test(NAME install.${case}
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/install/install_test.sh ${case}
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} $<TARGET_FILE:lorimex>
                   ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${PROJECT_VERSION})
  set_tests_properties(install.${case} PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(install.prefix install.package install.lintian PROPERTIES
                     RESOURCE_LOCK lorimex_install_manifest)
