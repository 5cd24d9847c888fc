# The window's habits: the working directory across upgrades.
velkador_test(test_startup_workdir SOURCES test_startup_workdir.cpp)
