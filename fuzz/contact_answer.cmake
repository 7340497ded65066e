# The web API's contact answers as the phone and blocked contact books read
# them.
if(TARGET vx_phonecontacts)
  target_compile_options(vx_phonecontacts PRIVATE -fsanitize=fuzzer-no-link)
  add_library(vx_fuzz_contacts_seam OBJECT ContactsSdkSeam.cpp)
  target_link_libraries(vx_fuzz_contacts_seam PUBLIC vx_phonecontacts)
  vx_warnings(vx_fuzz_contacts_seam)
  vx_fuzz_target(contact_answer_fuzz vx_phonecontacts vx_fuzz_contacts_seam)
endif()
