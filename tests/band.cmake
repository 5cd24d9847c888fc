# SPDX-License-Identifier: GPL-3.0-or-later
# The band decoder: finder, channels, manager and threads on generated
# bands; velkador-decode --all on a generated recording.
add_library(velkador_test_band STATIC ${CMAKE_CURRENT_SOURCE_DIR}/test_band_signals.cpp)
target_link_libraries(velkador_test_band PUBLIC velkador_cwgen)
target_include_directories(velkador_test_band PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
# Accuracy, listing delays, cost and memory of the band decoder; run by hand.
if(VELKADOR_BENCHMARKS)
  add_executable(bench_band bench_band.cpp)
  target_link_libraries(bench_band PRIVATE velkador_core velkador_test_band)
endif()
velkador_test(test_band SOURCES test_band.cpp alloc_count.cpp LIBS velkador_test_band TIMEOUT 300)
velkador_test(test_band_tool SOURCES test_band_tool.cpp LIBS velkador_test_band TIMEOUT 300)
add_dependencies(test_band_tool velkador-decode)
