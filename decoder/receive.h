// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/receive.h - the Receive button, the decoder choice, the receive
// loop (one fragment per idle call) and the text view it appends decoded
// text to. Owns the adaptive decoder of the reception under way.
#ifndef VELKADOR_DECODER_RECEIVE_H
#define VELKADOR_DECODER_RECEIVE_H

#include "ui/interface.h"

gboolean Print_Character(gpointer);

// The decoder choice's entries, known by ids that stay the same in every
// language.
constexpr const char *DECODER_CLASSIC_ID = "Classic";
constexpr const char *DECODER_ADAPTIVE_ID = "Adaptive";

// The signal now heard on the input tone is another (click-to-tune moved the
// rig): the adaptive decoder searches its pitch afresh, at the input tone.
void Retune_Decoder(void);

// At start: the pull control's range (0 to the most the adaptive decoder
// takes) and its value, the decoder's default.
void Connect_Decoder_Controls(void);

// A signal clicked in the waterfall without a rig: the adaptive decoder, when
// it runs, searches its pitch around freq_hz instead of the input tone, and
// the waterfall marks where it listens. 1 when it was moved; the classic
// decoder cannot be, and is left alone.
int Listen_At(int32_t freq_hz);

VELKADOR_HANDLER void on_receive_togglebutton_toggled(GtkToggleButton *, gpointer);
VELKADOR_HANDLER void on_clear_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_decoder_combobox_changed(GtkComboBox *, gpointer);
VELKADOR_HANDLER void on_pull_spinbutton_value_changed(GtkSpinButton *, gpointer);

#endif
