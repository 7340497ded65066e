# A call beside baresip (scripts/packages/bench.txt installs it): our side is
# the first meeting's set-up on the local demo service (DemoBench.h), with
# the same programs and definitions as first_meeting_bench.
if(TARGET bench_baresip_call_bench AND TARGET vx_meetingclient_driver AND TARGET vx_camera_shim)
  find_package(X11 REQUIRED)
  find_package(PNG REQUIRED)
  target_link_libraries(bench_baresip_call_bench PRIVATE vx_e2e_support vx_test_support X11::X11
                        PNG::PNG)
  add_dependencies(bench_baresip_call_bench quorivox quorivox_screenshot vx_crash_handler
                   vx_meetingclient_driver vx_camera_shim)
  target_compile_definitions(bench_baresip_call_bench PRIVATE VX_BARESIP_CALL
    VX_SCREENSHOT="$<TARGET_FILE:quorivox_screenshot>"
    VX_CRASH_HANDLER="$<TARGET_FILE:vx_crash_handler>"
    VX_DRIVER="$<TARGET_FILE:vx_meetingclient_driver>"
    VX_CAMERA_SHIM="$<TARGET_FILE:vx_camera_shim>")
endif()
