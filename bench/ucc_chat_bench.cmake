# Chat messages between two clients through the scripted chat server against
# its raw relay: the server's C++ fixture and the process runner come from the
# test support library, so the benchmark builds without the test suites.
if(TARGET bench_ucc_chat_bench)
  target_include_directories(bench_ucc_chat_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_ucc_chat_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_ucc_chat_bench PRIVATE vx_test_support vx_ucc Threads::Threads)
endif()
