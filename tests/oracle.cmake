# The decoder against giflib, an independent decoder, on the corpus and on pictures of our own.
# giflib is a dependency of this test program only.
find_package(GIF REQUIRED)
add_executable(lorimex_oracle_tests oracle/gif_oracle_test.cpp support/graphics_fixture.cpp)
target_include_directories(lorimex_oracle_tests PRIVATE ${PROJECT_SOURCE_DIR}
                           ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lorimex_oracle_tests PRIVATE lorimex_gif lorimex_gifgen lorimex_platform
                      GIF::GIF GTest::gtest_main)
gtest_discover_tests(lorimex_oracle_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
