# Call signs, spots and the spot server.
velkador_test(test_calls SOURCES test_calls.cpp LIBS velkador_cwgen)
velkador_test(test_spots SOURCES test_spots.cpp)
velkador_test(test_spot_server SOURCES test_spot_server.cpp TIMEOUT 180)
