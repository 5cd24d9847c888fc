# SPDX-License-Identifier: GPL-3.0-or-later
# The band view in the real window: rows, a signal's text, tuning and a spot
# through a paced file-backed capture; its settings file.
velkador_test(test_band_view SOURCES test_band_view.cpp LIBS velkador_cwgen TIMEOUT 300)
