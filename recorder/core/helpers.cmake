# Shared helpers of the recorder: settings, history log, message boxes,
# language table and string resources, callback window.
target_sources(kx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_globals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reg_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/language_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callback_window.cpp)
target_link_libraries(kx_core PUBLIC kx_strings platform_registry platform_ini platform_clock
  platform_appdir platform_locks platform_messages)

# The compiled-in string resources and language entry table; no Qt, so the
# build-time language file writer can use them too.
add_library(kx_strings STATIC ${CMAKE_CURRENT_LIST_DIR}/string_resources.cpp)

kx_add_gtest(kx_core_helpers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/reg_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/history_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/language_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/message_box_test.cpp
  LIBS kx_core)
