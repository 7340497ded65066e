# A call beside baresip (scripts/packages/bench.txt installs it); our side
# on the local demo service (see vx_demo_bench). The desktop program's drawn
# picture is read against the bars as its video control converts them
# (libyuv).
vx_demo_bench(bench_baresip_call_bench VX_BARESIP_CALL)
if(TARGET bench_baresip_call_bench AND TARGET vxm_yuv)
  target_link_libraries(bench_baresip_call_bench PRIVATE vxm_yuv)
endif()
