# SPDX-License-Identifier: GPL-3.0-or-later
velkador_test(test_window_smoke SOURCES test_window_smoke.cpp)
# The German window's width is measured with the build's catalogues.
add_dependencies(test_window_smoke translations)
