# Music source benchmarks: a search's host overhead and the decoding of a 4 MiB answer, each against a bare
# GET of the same body with the same client.
tesmar_benchmark(bench_music ${CMAKE_CURRENT_LIST_DIR}/music/bench_music.cpp)
