# A call beside baresip (scripts/packages/bench.txt installs it); our side
# on the local demo service (see vx_demo_bench).
vx_demo_bench(bench_baresip_call_bench VX_BARESIP_CALL)
