# A peer's screen cursor: the checks are header-only (the video library's
# cursor data).
vx_fuzz_target(screen_cursor_fuzz)
target_include_directories(screen_cursor_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/common/videostreams/src)
