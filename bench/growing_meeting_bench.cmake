# A meeting as it grows on the local demo service (see vx_demo_bench).
vx_demo_bench(bench_growing_meeting_bench VX_GROWING_MEETING)
