# A chat's history manager: an older page merged into a long history against
# std::map insertion of the same messages.
if(TARGET bench_ucc_history_bench)
  target_link_libraries(bench_ucc_history_bench PRIVATE vx_ucc Threads::Threads)
endif()
