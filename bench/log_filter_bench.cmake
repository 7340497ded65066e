# The application's rotating, filtering log handler against the plain file
# handler it derives from.
if(TARGET bench_log_filter_bench)
  target_link_libraries(bench_log_filter_bench PRIVATE vx_logging)
endif()
