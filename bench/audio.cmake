# Audio delivery benchmarks: the relay against nginx, downloads against curl, the library listing against a
# plain listing. They start nginx and wrk themselves (both from Debian; see scripts/packages.d/audio.txt).
tesmar_benchmark(bench_audio ${CMAKE_CURRENT_LIST_DIR}/audio/bench_audio.cpp)
# The library view's listing of 10,000 songs against a plain listing of the same folder with sizes.
tesmar_benchmark(bench_library ${CMAKE_CURRENT_LIST_DIR}/audio/bench_library.cpp)
