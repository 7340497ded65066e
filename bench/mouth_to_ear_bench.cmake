# Mouth to ear over the desktop program on the local demo service
# (DemoBench.h, as first_meeting_bench), the sound taken with parec.
if(TARGET bench_mouth_to_ear_bench AND TARGET vx_meetingclient_driver AND TARGET vx_camera_shim)
  find_package(X11 REQUIRED)
  find_package(PNG REQUIRED)
  target_link_libraries(bench_mouth_to_ear_bench PRIVATE vx_e2e_support vx_test_support X11::X11
                        PNG::PNG)
  add_dependencies(bench_mouth_to_ear_bench quorivox quorivox_screenshot vx_crash_handler
                   vx_meetingclient_driver vx_camera_shim)
  target_compile_definitions(bench_mouth_to_ear_bench PRIVATE VX_MOUTH_TO_EAR
    VX_SCREENSHOT="$<TARGET_FILE:quorivox_screenshot>"
    VX_CRASH_HANDLER="$<TARGET_FILE:vx_crash_handler>"
    VX_DRIVER="$<TARGET_FILE:vx_meetingclient_driver>"
    VX_CAMERA_SHIM="$<TARGET_FILE:vx_camera_shim>")
endif()
