# Messages from A to B through both chat models against the two protocol
# clients alone, on the scripted chat server.
if(TARGET bench_ucc_model_chat_bench)
  target_sources(bench_ucc_model_chat_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DPServer.cpp
                                                    ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp)
  target_include_directories(bench_ucc_model_chat_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_ucc_model_chat_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_ucc_model_chat_bench PRIVATE vx_ucc Threads::Threads)
endif()
