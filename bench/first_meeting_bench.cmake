# The first meeting on the local demo service: scripts/run with this tree's
# Release program and the demo participant, the client driver of the test
# tree (so VX_TESTS=ON, as scripts/bench configures it), found and driven
# with the end-to-end journeys' own run, screen reading and window finders
# (their support library).
if(TARGET bench_first_meeting_bench AND TARGET vx_meetingclient_driver AND TARGET vx_camera_shim)
  find_package(X11 REQUIRED)
  find_package(PNG REQUIRED)
  target_link_libraries(bench_first_meeting_bench PRIVATE vx_e2e_support vx_test_support X11::X11
                        PNG::PNG)
  add_dependencies(bench_first_meeting_bench quorivox quorivox_screenshot vx_crash_handler
                   vx_meetingclient_driver vx_camera_shim)
  target_compile_definitions(bench_first_meeting_bench PRIVATE VX_FIRST_MEETING
    VX_SCREENSHOT="$<TARGET_FILE:quorivox_screenshot>"
    VX_CRASH_HANDLER="$<TARGET_FILE:vx_crash_handler>"
    VX_DRIVER="$<TARGET_FILE:vx_meetingclient_driver>"
    VX_CAMERA_SHIM="$<TARGET_FILE:vx_camera_shim>")
endif()
