# SPDX-License-Identifier: GPL-3.0-or-later
# Call signs, spots and the spot server.
velkador_test(test_calls SOURCES test_calls.cpp LIBS velkador_cwgen)
velkador_test(test_spots SOURCES test_spots.cpp)
velkador_test(test_spot_server SOURCES test_spot_server.cpp TIMEOUT 180)
# Calls recognised on a generated band, busted calls, and none from noise;
# run by hand: build/tests/bench_calls
if(VELKADOR_BENCHMARKS)
  add_executable(bench_calls bench_calls.cpp)
  target_link_libraries(bench_calls PRIVATE velkador_core velkador_cwgen velkador_test_band)
endif()
