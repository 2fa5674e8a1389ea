# The recorder's recording root for CStorage: the current save path of its
# settings, kept while the settings store does not change.
target_sources(kx_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/save_root.cpp)
target_link_libraries(kx_core PUBLIC shared_storage platform_registry)

kx_add_gtest(kx_save_root_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/save_root_test.cpp
  LIBS kx_core)
