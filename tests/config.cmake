# SPDX-License-Identifier: GPL-3.0-or-later
velkador_test(test_config SOURCES test_config.cpp)
