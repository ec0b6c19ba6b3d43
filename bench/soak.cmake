# The relay soak: wrk's load on the relay beside hundreds of idle and slow connections (run by bench/soak/run).
tesmar_benchmark(relay_soak ${CMAKE_CURRENT_LIST_DIR}/soak/relay_soak.cpp)
