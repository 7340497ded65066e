# Messages from A to B through both chat models against the two protocol
# clients alone, on the scripted chat server.
if(TARGET bench_ucc_model_chat_bench)
  target_include_directories(bench_ucc_model_chat_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_ucc_model_chat_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_ucc_model_chat_bench PRIVATE vx_test_support vx_ucc Threads::Threads)
endif()
