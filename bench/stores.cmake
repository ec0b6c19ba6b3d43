# Local stores: adding a song to a large playlist, durable write included, against a plain write of the same bytes.
tesmar_benchmark(bench_playlists ${CMAKE_CURRENT_LIST_DIR}/stores/bench_playlists.cpp)
