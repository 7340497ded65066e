# Mouth to ear over the desktop program on the local demo service (see
# vx_demo_bench), the sound taken with parec.
vx_demo_bench(bench_mouth_to_ear_bench VX_MOUTH_TO_EAR)
