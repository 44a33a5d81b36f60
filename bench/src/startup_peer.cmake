target_link_libraries(bench_startup_peer PRIVATE Qt6::Widgets)
