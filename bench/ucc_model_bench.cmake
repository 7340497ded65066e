# The chat model's resolver queue: message tasks from the chat loop to the UI
# loop against boost::asio::post of the same closures; and a recent-chats
# answer naming unknown chats, resolved through the scripted chat server.
if(TARGET bench_ucc_model_bench)
  target_include_directories(bench_ucc_model_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_ucc_model_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_ucc_model_bench PRIVATE vx_test_support vx_ucc Threads::Threads)
endif()
