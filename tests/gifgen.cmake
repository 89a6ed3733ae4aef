# The GIF writer and picture generator, read back with giflib. giflib serves these tests only,
# so they are a program of their own and not part of lorimex_tests.
if(TARGET lorimex_gifgen)
  find_package(GIF REQUIRED)
  add_executable(lorimex_gifgen_tests
    ${CMAKE_CURRENT_LIST_DIR}/gifgen/encoder_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gifgen/pictures_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gifgen/generator_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gifgen/gif_reading.cpp)
  target_include_directories(lorimex_gifgen_tests PRIVATE ${PROJECT_SOURCE_DIR}
                             ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(lorimex_gifgen_tests PRIVATE lorimex_gifgen GIF::GIF GTest::gtest_main)
  target_compile_definitions(lorimex_gifgen_tests PRIVATE
    LORIMEX_GIFGEN="$<TARGET_FILE:lorimex-gifgen>"
    LORIMEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(lorimex_gifgen_tests lorimex-gifgen)
  gtest_discover_tests(lorimex_gifgen_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
