// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_spot_server.cpp - the spot server with real clients: plain TCP
// clients reading the lines, clients that never read, flood or vanish,
// start-up failures, and a DX-cluster logger from Debian (tlf, in tmux)
// showing a spot in its band map.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/spot_server.h"
#include "decoder/band/spots.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"
#include "support/process.h"

namespace {

constexpr int WAIT_MS = 20000;  // bounds a wait for the server; never reached when it works

// A blocking loopback TCP client. got collects every byte received, and the destructor closes the
// socket.
struct Client {
    int fd = -1;
    std::string got;
    explicit Client(int port, int rcvbuf = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // The buffer is set before connect so the smaller size applies from the handshake on. The
        // sleeper uses it so that its queue on the server fills quickly.
        if (rcvbuf > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0) << strerror(errno);
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in the
    // test process. The assertion requires the whole string to go out in one call.
    void Send(const std::string &s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
    // Reads until got holds text (true) or the server closes (false).
    bool Read_Until(const std::string &text)
    {
        // The search runs over everything gathered so far, so text split across two reads is still
        // found. A poll timeout, a recv error and end of stream (recv returning 0) all give false.
        while (got.find(text) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            char buf[65536];
            ssize_t n = poll(&p, 1, WAIT_MS) == 1 ? recv(fd, buf, sizeof(buf), 0) : 0;
            if (n <= 0)
                return false;
            got.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
};

// Port 0 leaves the choice of port to the system, and tests read the actual port with
// Spot_Server_Port. On failure the returned null comes with the server's message.
spot_server_t *Start(spot_server_settings_t settings = {})
{
    settings.port = 0;
    settings.node_call = "DL1ABC";
    char mesg[256] = "";
    spot_server_t *server = Spot_Server_Start(settings, mesg, sizeof(mesg));
    EXPECT_NE(server, nullptr) << mesg;
    return server;
}

// Builds one spot line through the real formatter, without the CR LF. minute shifts time_utc by
// whole minutes, so lines of different minutes differ in their time field.
std::string Spot_Line(const char *call, double khz, int minute)
{
    spot_t s{};
    snprintf(s.spotter, sizeof(s.spotter), "DL1ABC");
    snprintf(s.call, sizeof(s.call), "%s", call);
    s.freq_khz = khz;
    s.snr_db = 9;
    s.wpm = 28;
    s.kind = CALL_CQ;
    s.time_utc = 1700000000 + 60 * minute;
    char line[SPOT_LINE_LEN];
    EXPECT_EQ(Spot_Format(s, line, sizeof(line)), 1);
    return line;
}

TEST(SpotServer, LoggedInClientsGetWellFormedLines)
{
    spot_server_t *server = Start();
    ASSERT_NE(server, nullptr);
    // Both clients connect at once, but only a logs in before the first spot is published.
    Client a(Spot_Server_Port(server)), later(Spot_Server_Port(server));
    ASSERT_TRUE(a.Read_Until("login: "));
    EXPECT_NE(a.got.find("DL1ABC-#"), std::string::npos) << a.got;
    // The login is sent in lower case, and the server is expected to echo it back upper-cased.
    a.Send("n0call\r\n");
    ASSERT_TRUE(a.Read_Until("N0CALL"));
    // Spots go to those who logged in, from then on.
    const std::string first = Spot_Line("K1XYZ", 14025.0, 1);
    // The return values here (1, then 2 below) match the number of clients logged in at that
    // moment.
    EXPECT_EQ(Spot_Server_Publish(server, first.c_str()), 1);
    later.Send("anything at all\n");
    ASSERT_TRUE(later.Read_Until("CW spots follow.\r\n"));
    EXPECT_EQ(Spot_Server_Publish(server, Spot_Line("OK2ZZ/P", 7012.3, 2).c_str()), 2);
    // A line holding CR LF is not published and returns 0.
    EXPECT_EQ(Spot_Server_Publish(server, "two\r\nlines"), 0);
    ASSERT_TRUE(a.Read_Until(Spot_Line("OK2ZZ/P", 7012.3, 2) + "\r\n"));
    ASSERT_TRUE(later.Read_Until(Spot_Line("OK2ZZ/P", 7012.3, 2) + "\r\n"));
    EXPECT_EQ(later.got.find("K1XYZ"), std::string::npos);

    const std::regex spot("DX de DL1ABC-#: +[0-9]+\\.[0-9]  [A-Z0-9/]+ +CW -?[0-9]+ dB [0-9]+ WPM (CQ|TEST) +[0-9]{4}Z");
    std::string spots = a.got.substr(a.got.find("DX de"));
    size_t lines = 0;
    // Splits the received spots at each CR LF, counts them, and checks each against the format.
    // Any text after the last CR LF is left out.
    for (size_t at = 0, end; (end = spots.find("\r\n", at)) != std::string::npos; at = end + 2, lines++)
        EXPECT_TRUE(std::regex_match(spots.substr(at, end - at), spot)) << spots.substr(at, end - at);
    EXPECT_EQ(lines, 2u);
    // The first spot published must arrive first, byte for byte.
    EXPECT_EQ(spots.substr(0, first.size() + 2), first + "\r\n");

    // After "bye" the server sends 73 and closes, so Read_Until returns false.
    later.Send("bye\n");
    EXPECT_FALSE(later.Read_Until("never sent"));
    EXPECT_NE(later.got.find("73\r\n"), std::string::npos);
    Spot_Server_Stop(server);
    EXPECT_FALSE(a.Read_Until("never sent"));
    EXPECT_NE(a.got.find("The spot server stops"), std::string::npos);
}

// Clients that never read, flood their input, or go away in the middle of
// the login hold nobody up: the publisher goes on and a reading client
// gets every line in order.
TEST(SpotServer, BadClientsNeverHoldUpSpots)
{
    // Five places: good, sleeper, flood, gone and reset are all connected at the same time.
    spot_server_settings_t settings;
    settings.max_clients = 5;
    spot_server_t *server = Start(settings);
    ASSERT_NE(server, nullptr);
    const int port = Spot_Server_Port(server);
    Client good(port), sleeper(port, 4096), flood(port);
    {
        // In this inner scope, gone sends half a login and closes. reset closes with linger {1,
        // 0}, which makes TCP send a reset instead of a normal close.
        Client gone(port), reset(port);
        gone.Send("DL");
        linger hard{1, 0};
        setsockopt(reset.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    for (Client *c : {&good, &sleeper, &flood}) {
        c->Send("N0CALL\n");
        ASSERT_TRUE(c->Read_Until("follow.\r\n"));
    }
    // The good client and the flooder read each batch before the next is
    // published, as a live client keeps up; the sleeper falls behind by
    // all of them.
    constexpr int LINES = 6000, BATCH = 100;
    // Each batch of 100 lines starts with 64 KiB of junk from the flooder, 60 times in all.
    const std::string junk(65536, 'x');
    for (int i = 0; i < LINES; i++) {
        if (i % BATCH == 0)
            flood.Send(junk);
        const std::string call = "K1A" + std::to_string(i);
        Spot_Server_Publish(server, Spot_Line(call.c_str(), 7000.0 + i, 0).c_str());
        if ((i + 1) % BATCH == 0) {
            // The trailing space keeps K1A1 from matching inside K1A10.
            ASSERT_TRUE(good.Read_Until(call + " ")) << "line " << i;
            ASSERT_TRUE(flood.Read_Until(call + " ")) << "line " << i;
        }
    }
    // Each search starts where the previous one matched, so the lines must appear in increasing
    // order.
    size_t at = 0;
    for (int i = 0; i < LINES; i++) {
        at = good.got.find("K1A" + std::to_string(i) + " ", at);
        ASSERT_NE(at, std::string::npos) << "line " << i << " lost";
    }
    spot_server_stats_t stats = Spot_Server_Stats(server);
    // The sleeper is the only client dropped as slow. At least 59 of the 60 junk blocks must be
    // counted as discarded, and the two readers stay logged in.
    EXPECT_EQ(stats.dropped_slow, 1);
    EXPECT_GE(stats.input_discarded, int64_t(junk.size()) * (LINES / BATCH - 1));
    EXPECT_EQ(stats.logged_in, 2);
    EXPECT_EQ(stats.lines, LINES);
    EXPECT_FALSE(sleeper.Read_Until("never sent"));  // dropped: its socket ends after what it held
    Spot_Server_Stop(server);
}

TEST(SpotServer, StartFailuresAreReportedAndLimitsHold)
{
    spot_server_settings_t settings;
    settings.max_clients = 1;
    spot_server_t *server = Start(settings);
    ASSERT_NE(server, nullptr);
    const int port = Spot_Server_Port(server);
    // Bound to the loopback address only unless told otherwise.
    char local[32];
    snprintf(local, sizeof(local), "0100007F:%04X 00000000:0000 0A", port);
    EXPECT_NE(Read_File("/proc/net/tcp").find(local), std::string::npos);

    // With max_clients 1, the second client is told there are too many clients and disconnected,
    // which counts as one refusal.
    Client one(port), two(port);
    EXPECT_FALSE(two.Read_Until("never sent"));
    EXPECT_NE(two.got.find("too many clients"), std::string::npos);
    EXPECT_EQ(Spot_Server_Stats(server).refused, 1);

    // The cases are a port this server already holds, an IPv4 address out of range, a host name,
    // and a port above 65535.
    const std::pair<const char *, int> bad[] = {{"127.0.0.1", port}, {"300.1.1.1", 7300},
                                                {"my.host", 7300}, {"127.0.0.1", 70000}};
    for (const auto &[address, p] : bad) {
        spot_server_settings_t s;
        s.address = address;
        s.port = p;
        char mesg[256] = "";
        EXPECT_EQ(Spot_Server_Start(s, mesg, sizeof(mesg)), nullptr) << address;
        EXPECT_EQ(std::string(mesg).rfind("Cannot start the spot server on " + std::string(address) +
                                          " port " + std::to_string(p) + ":\n", 0), 0u) << mesg;
    }
    Spot_Server_Stop(server);
}

// A logger's DX-cluster client, tlf, connects over telnet, logs in by
// itself and puts the spot into its band map.
TEST(SpotServer, ClusterClientOfALoggerShowsTheSpot)
{
    if (Find_Program("tlf").empty() || Find_Program("tmux").empty())
        GTEST_SKIP() << "tlf or tmux is not installed (tools/install-deps installs them)";
    spot_server_t *server = Start();
    ASSERT_NE(server, nullptr);
    std::string home = Make_Scratch_Dir("tlf");
    // Points tlf's cluster client at the server's port, with the N0CALL login and its band map
    // turned on.
    Write_Text_File(home + "/logcfg.dat", "CONTEST=qso\nCALL=N0CALL\nTELNETHOST=127.0.0.1\nTELNETPORT=" +
                                              std::to_string(Spot_Server_Port(server)) +
                                              "\nCLUSTERLOGIN=N0CALL\nBANDMAP\n");
    // HOME makes tlf read this logcfg.dat. TMUX is unset so tmux does not treat the run as nested,
    // and the private -S socket keeps it apart from any other tmux server.
    std::vector<std::string> env = Current_Environment();
    Set_Env(env, "HOME", home);
    Set_Env(env, "TERM", "xterm");
    Unset_Env(env, "TMUX");
    const std::string sock = home + "/tmux.sock";
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", sock});
        return Run_Process(args, env, WAIT_MS, home);
    };
    // Polls the pane up to 400 times, 50 ms apart. It returns the screen once the pattern shows,
    // or else the last screen marked "(not found)" for the failure message.
    auto screen_until = [&](const std::regex &want) {
        for (int i = 0; i < 400; i++) {  // a generous bound on polls of the screen
            Process_Result r = tmux({"capture-pane", "-p", "-t", "tlf"});
            if (std::regex_search(r.out, want))
                return r.out;
            usleep(50000);
        }
        return tmux({"capture-pane", "-p", "-t", "tlf"}).out + "\n(not found)";
    };
    // Kills the tmux server on every way out of the test, including a failed ASSERT.
    struct Ender {
        std::function<void()> end;
        ~Ender() { end(); }
    } ender{[&] { tmux({"kill-server"}); }};
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "tlf", "-x", "120", "-y", "40", "tlf -r -f logcfg.dat"})
                  .exit_status, 0);
    // tlf waits for a key at start-up, and only after Enter is the server expected to see its
    // login.
    std::string screen = screen_until(std::regex("Press any key"));
    tmux({"send-keys", "-t", "tlf", "Enter"});
    for (int i = 0; i < 400 && Spot_Server_Stats(server).logged_in == 0; i++)
        usleep(50000);
    ASSERT_EQ(Spot_Server_Stats(server).logged_in, 1) << screen;
    Spot_Server_Publish(server, Spot_Line("OK2ZZ", 14025.0, 5).c_str());
    Spot_Server_Publish(server, Spot_Line("K1XYZ", 7012.3, 5).c_str());
    // The second spot is waited for. Once it shows, both spots are checked on the same screen.
    screen = screen_until(std::regex("7012\\.3 +K1XYZ"));
    EXPECT_TRUE(std::regex_search(screen, std::regex("7012\\.3 +K1XYZ"))) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex("14025\\.0 +OK2ZZ"))) << screen;
    Spot_Server_Stop(server);
}

}  // namespace
