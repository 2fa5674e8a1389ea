# The recorder's operator view with its camera views, layouts and disk and
# reboot checks: library kx_views, above the core and the control panel.
add_library(kx_views STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/op_view.cpp)
target_link_libraries(kx_views PUBLIC kx_core kx_ui_base platform_ini platform_registry
  platform_ipc platform_power platform_messages shared_display Qt6::Widgets)
