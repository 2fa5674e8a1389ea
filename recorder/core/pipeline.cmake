# Capture side of the recorder pipeline: capture devices, frame pools, motion
# detection, motion mask and privacy shield.
target_sources(kx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/capture_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_detector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_mask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phantom_capture_device.cpp)
target_link_libraries(kx_core PUBLIC platform_clock platform_appdir shared_display PkgConfig::FFMPEG)

kx_add_gtest(kx_pipeline_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/frame_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/capture_device_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/phantom_capture_device_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/motion_detector_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/motion_mask_test.cpp
  LIBS kx_core kx_samplevideo)
