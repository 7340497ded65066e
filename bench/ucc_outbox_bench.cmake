# The chat model's outbox: a send's row written and deleted against plain
# SQLite with the same pragmas.
if(TARGET bench_ucc_outbox_bench)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(bench_ucc_outbox_bench PRIVATE vx_ucc SQLite::SQLite3 Threads::Threads)
endif()
