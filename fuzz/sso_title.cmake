# Window titles any X client of the session may set, as single sign-on
# scans them.
if(TARGET vx_appcore)
  vx_fuzz_target(sso_title_fuzz vx_appcore)
endif()
