# Posting to the main loop against plain GLib idle sources.
if(TARGET bench_posting_bench)
  target_link_libraries(bench_posting_bench PRIVATE vx_posting)
endif()
