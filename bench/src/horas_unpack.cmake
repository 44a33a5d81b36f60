target_link_libraries(bench_horas_unpack PRIVATE zorvo_platform Qt6::Core)
