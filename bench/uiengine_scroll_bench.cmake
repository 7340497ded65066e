# The UI engine's scrolling and appending on a meeting-like document against
# a GtkTextView, on its own Xvfb: the fixture and process runner compiled in.
if(TARGET bench_uiengine_scroll_bench)
  target_sources(bench_uiengine_scroll_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp)
  target_include_directories(bench_uiengine_scroll_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_uiengine_scroll_bench PRIVATE vx_uiengine Threads::Threads)
endif()
