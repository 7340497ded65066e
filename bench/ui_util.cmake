# The handlers' text utilities against a plain boost.regex loop and GLib's
# UTF converters.
if(TARGET bench_ui_util_bench)
  find_package(Boost 1.74 REQUIRED COMPONENTS regex)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  # The handlers call platform seams (os::cancelPopup) the program defines.
  target_link_libraries(bench_ui_util_bench PRIVATE vx_appui vx_appui_doubles Boost::regex PkgConfig::BENCH_GLIB)
endif()
