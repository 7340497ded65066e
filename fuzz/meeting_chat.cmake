# The meeting chat's display text: storage files and the linkifier. The
# decision is header-only over the UI bridge's linkifier and the values.
if(TARGET vx_appui)
  vx_fuzz_target(meeting_chat_fuzz vx_appui vx_fuzz_tray_seam)
  target_include_directories(meeting_chat_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/common/meetinghandlers/src)
endif()
