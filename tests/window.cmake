# SPDX-License-Identifier: GPL-3.0-or-later
# The window's habits: the working directory across upgrades, the remembered
# state, the text's size, saving and running log.
velkador_test(test_startup_workdir SOURCES test_startup_workdir.cpp)
velkador_test(test_textlog SOURCES test_textlog.cpp)
