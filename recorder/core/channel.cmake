# Camera channels: VideoChannel, the frame encoders, the encoded-frame ring
# and the recorder thread.
target_sources(kx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/video_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoded_frame_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_thread.cpp)
target_link_libraries(kx_core PUBLIC pictran shared_storage)

kx_add_gtest(kx_channel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoded_frame_ring_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/video_channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_e2e_test.cpp
  LIBS kx_core kx_samplevideo)
