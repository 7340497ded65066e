# The UI engine's scrolling and appending on a meeting-like document against
# a GtkTextView, on its own Xvfb: the fixture and process runner of the test
# support.
if(TARGET bench_uiengine_scroll_bench)
  target_link_libraries(bench_uiengine_scroll_bench PRIVATE vx_test_support vx_uiengine
                        Threads::Threads)
endif()
