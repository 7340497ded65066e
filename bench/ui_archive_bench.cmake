# The UI archive reader against std::unordered_map.
if(TARGET bench_ui_archive_bench)
  target_link_libraries(bench_ui_archive_bench PRIVATE vx_uivalue)
endif()
