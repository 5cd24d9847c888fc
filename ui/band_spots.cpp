// SPDX-License-Identifier: GPL-3.0-or-later
// ui/band_spots.cpp - the spot server, the dial and the spots. The rig is
// asked for its dial only rarely: an exchange holds the main loop up for a
// tenth of a second or more, and the receive loop with it.
#include "ui/band_spots.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "cat/rigs.h"
#include "core/shared.h"
#include "core/spot_server.h"
#include "decoder/band/spots.h"

namespace {

constexpr size_t NOTE_LEN = 256;
// A spot's dial is read again when the last reading is older than this; a
// failed reading is not tried again sooner than DIAL_RETRY_US.
constexpr gint64 DIAL_SPOT_US = 60 * G_USEC_PER_SEC;
constexpr gint64 DIAL_RETRY_US = 10 * G_USEC_PER_SEC;

band_view_settings_t wanted = Band_Settings_Defaults();
spot_server_t *server = nullptr;
spot_filter_t *filter = nullptr;
char server_note[NOTE_LEN] = "";  // why the server does not run
int64_t spots_sent = 0;

int64_t dial_hz = 0;            // 0 while unknown
int32_t dial_button_hz = 0;     // the frequency button when the dial was known
gint64 dial_read_us = 0;        // when the rig was last asked

bool Rig_Linked(void)
{
    return isFlagSet(TCVR_SERIAL_OK) != 0;
}

void Read_Dial(void)
{
    int64_t hz = 0;
    dial_hz = Read_Tcvr_Freq(&hz) ? hz : 0;
    dial_button_hz = rc_data.rx_freq;
    dial_read_us = g_get_monotonic_time();
}

}  // namespace

void Band_Spots_Apply(const band_view_settings_t &settings, bool decoding)
{
    wanted = settings;
    server_note[0] = '\0';
    if (!decoding || !settings.spots) {
        if (server != nullptr)
            Spot_Server_Stop(server);
        server = nullptr;
        return;
    }
    // A call changed later is the spots' spotter at once, and the
    // greeting's at the next start: the clients stay connected.
    if (server != nullptr && Spot_Server_Port(server) == settings.port)
        return;
    if (server != nullptr)
        Spot_Server_Stop(server);
    spot_server_settings_t s;
    s.port = settings.port;
    s.node_call = settings.own_call;
    char mesg[NOTE_LEN] = "";
    server = Spot_Server_Start(s, mesg, sizeof(mesg));
    if (server == nullptr)
        Strlcpy(server_note, mesg, sizeof(server_note));
    if (filter == nullptr)
        filter = Spot_Filter_Create();
}

bool Band_Spots_Follow_Dial(void)
{
    if (!Rig_Linked()) {
        dial_hz = 0;
        return false;
    }
    if (rc_data.tcvr_type == TCVR_PERSEUS) {
        dial_hz = rc_data.rx_freq;
        return true;
    }
    if (dial_hz > 0 && dial_button_hz != rc_data.rx_freq) {
        // The program sent the button's value to the rig.
        dial_hz = rc_data.rx_freq;
        dial_button_hz = rc_data.rx_freq;
    } else if (dial_hz == 0 && (dial_read_us == 0 || g_get_monotonic_time() - dial_read_us >= DIAL_RETRY_US)) {
        Read_Dial();
    }
    return dial_hz > 0;
}

double Band_Spots_Rf_Khz(double audio_hz)
{
    return Spot_Rf_Khz(dial_hz > 0 ? dial_hz : rc_data.rx_freq, audio_hz, rc_data.tone_freq, +1);
}

void Band_Spots_Heard(const call_heard_t &heard, double freq_hz, int32_t wpm, double snr_db)
{
    if (server == nullptr || filter == nullptr || wanted.own_call[0] == '\0' || !Band_Spots_Follow_Dial())
        return;
    if (rc_data.tcvr_type != TCVR_PERSEUS && g_get_monotonic_time() - dial_read_us >= DIAL_SPOT_US) {
        Read_Dial();  // the rig's own knob may have moved it
        if (dial_hz <= 0)
            return;
    }
    const spot_t spot = Spot_Of(wanted.own_call, heard, Band_Spots_Rf_Khz(freq_hz), wpm, snr_db, time(nullptr));
    char line[SPOT_LINE_LEN];
    const double now_s = static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
    if (Spot_Make(filter, spot, now_s, line, sizeof(line))) {
        Spot_Server_Publish(server, line);
        spots_sent++;
    }
}

void Band_Spots_Status(GString *text)
{
    if (!wanted.spots)
        return;
    if (server == nullptr)
        g_string_append(text, server_note[0] != '\0' ? server_note : _("no spot server"));
    else if (wanted.own_call[0] == '\0')
        g_string_append(text, _("spots need your own call"));
    else if (!Calls_Is_Call(nullptr, wanted.own_call))
        g_string_append(text, _("your own call is no call sign"));
    else if (!Rig_Linked())
        g_string_append(text, _("spots need a rig under CAT"));
    else
        g_string_append_printf(text, _("spots sent on port %d: %lld"), Spot_Server_Port(server),
                               static_cast<long long>(spots_sent));
}

int Band_Spots_Port(void)
{
    return server != nullptr ? Spot_Server_Port(server) : 0;
}
