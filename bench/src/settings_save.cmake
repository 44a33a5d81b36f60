target_link_libraries(bench_settings_save PRIVATE zorvo_platform Qt6::Core)
