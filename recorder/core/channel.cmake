# Camera channels: VideoChannel, the frame encoders, the encoded-frame ring
# and the recorder thread.
target_sources(kx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/video_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoded_frame_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_thread.cpp)
target_link_libraries(kx_core PUBLIC pictran shared_storage)
