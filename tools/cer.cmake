# SPDX-License-Identifier: GPL-3.0-or-later
# velkador-cer: the decoding accuracy table, the named field scenarios and
# the recordings of a manifest. Built beside velkador-decode, which it runs;
# not installed. Its scorer and manifest reader are a library of their own
# for the tests.
pkg_check_modules(NLOHMANN_JSON REQUIRED IMPORTED_TARGET nlohmann_json>=3.9)
add_library(velkador_cer_score STATIC ${CMAKE_CURRENT_LIST_DIR}/cer_score.cpp)
target_include_directories(velkador_cer_score PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(velkador_cer_score PUBLIC velkador_cwgen PRIVATE PkgConfig::NLOHMANN_JSON)

add_executable(velkador-cer ${CMAKE_CURRENT_LIST_DIR}/cer_main.cpp ${CMAKE_CURRENT_LIST_DIR}/cer_field.cpp
               ${CMAKE_CURRENT_LIST_DIR}/cer_files.cpp ${CMAKE_CURRENT_LIST_DIR}/cer_ablate.cpp)
target_link_libraries(velkador-cer PRIVATE velkador_cwgen velkador_cer_score)
add_dependencies(velkador-cer velkador-decode)
