# A chat file saved through the chat model against the storage downloader
# alone, from the scripted storage service.
if(TARGET bench_ucc_transfer_bench)
  target_sources(bench_ucc_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DPServer.cpp
                                                  ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp)
  target_include_directories(bench_ucc_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_ucc_transfer_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_ucc_transfer_bench PRIVATE vx_ucc Threads::Threads)
endif()
