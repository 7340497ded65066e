# A chat file saved through the chat model against the storage downloader
# alone, from the scripted storage service.
if(TARGET bench_ucc_transfer_bench)
  target_include_directories(bench_ucc_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_ucc_transfer_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_ucc_transfer_bench PRIVATE vx_test_support vx_ucc Threads::Threads)
endif()
