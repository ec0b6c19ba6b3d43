# Audio delivery benchmarks: the relay against nginx, downloads against curl, the library listing against a
# plain listing. They start nginx and wrk themselves (both from Debian; see scripts/packages.d/audio.txt).
tesmar_benchmark(bench_audio ${CMAKE_CURRENT_LIST_DIR}/audio/bench_audio.cpp)
