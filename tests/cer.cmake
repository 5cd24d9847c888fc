# SPDX-License-Identifier: GPL-3.0-or-later
# velkador-cer's scorer and manifest reader, and its --files and --field modes.
velkador_test(test_cer SOURCES test_cer.cpp LIBS velkador_cer_score velkador_cwgen TIMEOUT 300)
add_dependencies(test_cer velkador-cer velkador-decode)
