# A day of meetings on the local demo service, memory, descriptors and
# threads read after each (see vx_demo_bench).
vx_demo_bench(bench_meeting_soak_bench VX_MEETING_SOAK)
