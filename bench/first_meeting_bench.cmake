# The first meeting on the local demo service (see vx_demo_bench).
vx_demo_bench(bench_first_meeting_bench VX_FIRST_MEETING)
