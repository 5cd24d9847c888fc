// SPDX-License-Identifier: GPL-3.0-or-later
// core/spot_server.h - the spot server: a telnet service such as DX-cluster
// nodes offer, sending each spot line to every client that has logged in.
// It runs on a thread of its own; Publish may be called from any thread and
// never waits on a client. No GTK.
#ifndef VELKADOR_CORE_SPOT_SERVER_H
#define VELKADOR_CORE_SPOT_SERVER_H

#include <cstddef>
#include <cstdint>

constexpr const char *SPOT_SERVER_ADDRESS = "127.0.0.1";
constexpr int32_t SPOT_SERVER_PORT = 7300;

struct spot_server_settings_t {
    // A numeric IPv4 or IPv6 address to listen on ("0.0.0.0" or "::" for
    // every interface; "localhost" is 127.0.0.1), and the port; port 0
    // takes any free one.
    const char *address = SPOT_SERVER_ADDRESS;
    int32_t port = SPOT_SERVER_PORT;
    const char *node_call = "";   // the operator's call, named in the greeting
    int32_t max_clients = 32;     // more are turned away
    int32_t queue_bytes = 65536;  // per client: one this far behind is dropped
};

struct spot_server_stats_t {
    int32_t clients;          // connected now
    int32_t logged_in;        // of them, logged in and sent the spots
    int64_t accepted;         // connections taken, in all
    int64_t refused;          // turned away: too many clients
    int64_t lines;            // spot lines published
    int64_t dropped_slow;     // clients dropped because they did not read
    int64_t input_discarded;  // bytes that clients sent and nobody reads
};

struct spot_server_t;

// Listens and starts serving. Null when it cannot, with a translated
// reason in mesg (and the details on standard error).
spot_server_t *Spot_Server_Start(const spot_server_settings_t &settings, char *mesg, size_t len);

// The port it listens on.
int32_t Spot_Server_Port(const spot_server_t *server);

// Queues line (without line end) for every client that has logged in and
// returns their number. A client whose queue cannot take it is dropped.
int Spot_Server_Publish(spot_server_t *server, const char *line);

spot_server_stats_t Spot_Server_Stats(spot_server_t *server);

// Says goodbye to the clients, closes everything and ends the thread.
void Spot_Server_Stop(spot_server_t *server);

#endif
