// SPDX-License-Identifier: GPL-3.0-or-later
// core/spot_server.cpp - the spot server (see spot_server.h).
//
// One thread polls the listening socket, a wake-up pipe and the clients,
// all non-blocking. Each client has a ring of queue_bytes for what is to
// be sent; Publish appends a line to every ring under the lock and wakes
// the thread, which sends what the sockets take. A client that reads too
// slowly for its ring is dropped rather than waited for, input is read in
// bounded amounts and thrown away after the login line, and a client that
// goes away is closed: no client can hold up the others or the caller.
#include "core/spot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/shared.h"

namespace {

constexpr size_t LOGIN_LEN = 15;          // of the call kept from the login line
constexpr size_t TYPED_LEN = 4096;        // a line longer than this before login: no client of ours
constexpr size_t READ_CHUNK = 4096;
constexpr int READS_PER_WAKE = 4;         // per client: a flood cannot hold the thread
constexpr int SEND_BUFFER_BYTES = 16384;  // the kernel's share of a client's backlog
constexpr size_t MAX_LINE = 256;          // of a published line
constexpr int ACCEPT_PAUSE_MS = 100;      // after accept failed for want of descriptors
constexpr int32_t MAX_CLIENTS = 1024;
constexpr int32_t MAX_QUEUE_BYTES = 16 << 20;

struct client_t {
    int fd = -1;  // -1: the slot is free
    bool logged_in = false;
    bool overflow = false;  // a line did not fit its queue: drop it
    bool closing = false;   // said goodbye: close once the queue is sent
    char *queue = nullptr;  // ring of queue_bytes
    size_t head = 0, used = 0;
    char typed[16];         // the command being typed after login (upper case, cut)
    size_t typed_len = 0;
    char call[LOGIN_LEN + 1];
    size_t call_len = 0;
    size_t login_bytes = 0;
};

}  // namespace

struct spot_server_t {
    int listen_fd = -1;
    int wake_read = -1, wake_write = -1;
    int32_t port = 0;
    char node_call[32] = "";
    size_t queue_bytes = 0;
    std::vector<client_t> clients;
    std::vector<char> queue_memory;
    std::mutex lock;  // the clients and the stats
    std::atomic<bool> stop{false};
    std::thread thread;
    spot_server_stats_t stats{};
};

namespace {

void Close_Client(spot_server_t *server, client_t &c)
{
    close(c.fd);
    c.fd = -1;
    server->stats.clients--;
    server->stats.logged_in -= c.logged_in;
}

// 0 when the queue cannot take n more bytes.
int Queue_Put(const spot_server_t *server, client_t &c, const char *data, size_t n)
{
    if (c.used + n > server->queue_bytes)
        return 0;
    size_t tail = (c.head + c.used) % server->queue_bytes;
    size_t first = std::min(n, server->queue_bytes - tail);
    memcpy(c.queue + tail, data, first);
    memcpy(c.queue, data + first, n - first);
    c.used += n;
    return 1;
}

int Queue_Text(const spot_server_t *server, client_t &c, const char *text)
{
    return Queue_Put(server, c, text, strlen(text));
}

// Sends what the socket takes; 0 when the client is gone.
int Send_Queue(const spot_server_t *server, client_t &c)
{
    while (c.used > 0) {
        size_t first = std::min(c.used, server->queue_bytes - c.head);
        ssize_t n = send(c.fd, c.queue + c.head, first, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.head = (c.head + static_cast<size_t>(n)) % server->queue_bytes;
        c.used -= static_cast<size_t>(n);
    }
    return 1;
}

void Log_In(spot_server_t *server, client_t &c)
{
    c.logged_in = true;
    server->stats.logged_in++;
    c.call[c.call_len] = '\0';
    char text[160];
    const char *who = c.call_len > 0 ? c.call : "there";
    if (server->node_call[0] != '\0')
        snprintf(text, sizeof(text), "Hello %s, this is %s-# (velkador): CW spots follow.\r\n", who,
                 server->node_call);
    else
        snprintf(text, sizeof(text), "Hello %s, this is velkador: CW spots follow.\r\n", who);
    Queue_Text(server, c, text);
}

// A whole line typed after the login: BYE, QUIT or EXIT say goodbye; the
// rest is not read.
void Command(spot_server_t *server, client_t &c)
{
    c.typed[c.typed_len] = '\0';
    if (strcmp(c.typed, "BYE") == 0 || strcmp(c.typed, "QUIT") == 0 || strcmp(c.typed, "EXIT") == 0) {
        Queue_Text(server, c, "73\r\n");
        c.closing = true;
    }
    c.typed_len = 0;
}

// Reads what the client sent, a bounded amount; 0 when it is gone.
int Read_Client(spot_server_t *server, client_t &c)
{
    char buf[READ_CHUNK];
    for (int r = 0; r < READS_PER_WAKE; r++) {
        ssize_t n = recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0)
            return 0;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        for (ssize_t i = 0; i < n; i++) {
            char ch = buf[i];
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
            bool word_char = (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '/' || ch == '-';
            if (!c.logged_in) {
                // Any line will do; what looks like a call is kept for the greeting.
                if (ch == '\n') {
                    Log_In(server, c);
                } else if (++c.login_bytes > TYPED_LEN) {
                    return 0;
                } else if (word_char && c.call_len < LOGIN_LEN) {
                    c.call[c.call_len++] = ch;
                }
                continue;
            }
            server->stats.input_discarded++;
            if (ch == '\n')
                Command(server, c);
            else if (word_char && c.typed_len < sizeof(c.typed) - 1)
                c.typed[c.typed_len++] = ch;
        }
        if (static_cast<size_t>(n) < sizeof(buf))
            break;
    }
    return 1;
}

void Accept_Clients(spot_server_t *server, bool *pause)
{
    for (;;) {
        int fd = accept4(server->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (!*pause)
                    fprintf(stderr, "velkador: spot server: accept: %s\n", strerror(errno));
                *pause = true;
            }
            return;
        }
        *pause = false;
        client_t *slot = nullptr;
        for (client_t &c : server->clients)
            if (c.fd < 0) {
                slot = &c;
                break;
            }
        if (slot == nullptr) {
            static const char full[] = "Sorry, too many clients. 73\r\n";
            ssize_t ignored = send(fd, full, sizeof(full) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            server->stats.refused++;
            continue;
        }
        int bytes = SEND_BUFFER_BYTES;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
        char *queue = slot->queue;
        *slot = client_t{};
        slot->fd = fd;
        slot->queue = queue;
        char text[160];
        snprintf(text, sizeof(text), "Welcome to the CW spots of %s%s, from velkador.\r\n\r\nlogin: ",
                 server->node_call[0] ? server->node_call : "velkador", server->node_call[0] ? "-#" : "");
        Queue_Text(server, *slot, text);
        server->stats.accepted++;
        server->stats.clients++;
    }
}

void Serve(spot_server_t *server)
{
    pthread_setname_np(pthread_self(), "velkador-spots");
    std::vector<pollfd> fds;
    std::vector<client_t *> polled;
    bool accept_pause = false;
    while (!server->stop.load()) {
        fds.clear();
        polled.clear();
        fds.push_back({server->wake_read, POLLIN, 0});
        if (!accept_pause)
            fds.push_back({server->listen_fd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> hold(server->lock);
            for (client_t &c : server->clients)
                if (c.fd >= 0) {
                    fds.push_back({c.fd, static_cast<short>(POLLIN | (c.used > 0 ? POLLOUT : 0)), 0});
                    polled.push_back(&c);
                }
        }
        int ready = poll(fds.data(), fds.size(), accept_pause ? ACCEPT_PAUSE_MS : -1);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "velkador: spot server: poll: %s\n", strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(server->wake_read, drain, sizeof(drain)) > 0) {
            }
        }
        std::lock_guard<std::mutex> hold(server->lock);
        if (accept_pause || (fds[1].revents & POLLIN))
            Accept_Clients(server, &accept_pause);
        size_t first_client = fds.size() - polled.size();
        for (size_t i = 0; i < polled.size(); i++) {
            client_t &c = *polled[i];
            short revents = fds[first_client + i].revents;
            bool alive = c.fd >= 0;
            if (alive && (revents & (POLLIN | POLLHUP | POLLERR)))
                alive = Read_Client(server, c);
            if (alive && c.overflow) {
                server->stats.dropped_slow++;
                alive = false;
            }
            if (alive)
                alive = Send_Queue(server, c) && !(c.closing && c.used == 0);
            if (!alive && c.fd >= 0)
                Close_Client(server, c);
        }
        // Clients dropped by Publish since the poll began are closed on its wake-up.
        for (client_t &c : server->clients)
            if (c.fd >= 0 && c.overflow) {
                server->stats.dropped_slow++;
                Close_Client(server, c);
            }
    }
}

void Wake(spot_server_t *server)
{
    char one = 1;
    ssize_t ignored = write(server->wake_write, &one, 1);  // a full pipe wakes it as well
    (void)ignored;
}

void Release(spot_server_t *server)
{
    if (server == nullptr)
        return;
    if (server->listen_fd >= 0)
        close(server->listen_fd);
    if (server->wake_read >= 0)
        close(server->wake_read);
    if (server->wake_write >= 0)
        close(server->wake_write);
    for (client_t &c : server->clients)
        if (c.fd >= 0)
            close(c.fd);
    delete server;
}

// Reports why the server cannot start, once on standard error and once
// translated for the window (shown: the reason in the user's language,
// when it differs from the system's text).
spot_server_t *Fail(spot_server_t *server, const char *address, int32_t port, const char *reason,
                    char *mesg, size_t len, const char *shown = nullptr)
{
    fprintf(stderr, "velkador: spot server: %s port %d: %s\n", address, port, reason);
    if (mesg != nullptr && len > 0)
        snprintf(mesg, len, _("Cannot start the spot server on %s port %d:\n%s"), address, port,
                 shown != nullptr ? shown : reason);
    Release(server);
    return nullptr;
}

}  // namespace

spot_server_t *Spot_Server_Start(const spot_server_settings_t &settings, char *mesg, size_t len)
{
    const char *address = settings.address != nullptr && *settings.address ? settings.address
                                                                            : SPOT_SERVER_ADDRESS;
    // Names other than this one would need a resolver that may keep the caller waiting.
    const char *numeric = strcmp(address, "localhost") == 0 ? SPOT_SERVER_ADDRESS : address;
    int32_t port = settings.port;
    spot_server_t *server = new (std::nothrow) spot_server_t;
    if (server == nullptr)
        return Fail(nullptr, address, port, strerror(ENOMEM), mesg, len);
    if (port < 0 || port > 65535)
        return Fail(server, address, port, "the port must lie between 0 and 65535", mesg, len,
                    _("the port must lie between 0 and 65535"));
    if (settings.max_clients < 1 || settings.max_clients > MAX_CLIENTS || settings.queue_bytes < 1024 ||
        settings.queue_bytes > MAX_QUEUE_BYTES)
        return Fail(server, address, port, strerror(EINVAL), mesg, len);
    snprintf(server->node_call, sizeof(server->node_call), "%s",
             settings.node_call != nullptr ? settings.node_call : "");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    char service[16];
    snprintf(service, sizeof(service), "%d", port);
    if (int rc = getaddrinfo(numeric, service, &hints, &found); rc != 0)
        return Fail(server, address, port, gai_strerror(rc), mesg, len);
    server->listen_fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int yes = 1;
    bool ok = server->listen_fd >= 0 &&
              setsockopt(server->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0 &&
              bind(server->listen_fd, found->ai_addr, found->ai_addrlen) == 0 &&
              listen(server->listen_fd, 16) == 0;
    int failure = errno;
    freeaddrinfo(found);
    if (!ok)
        return Fail(server, address, port, strerror(failure), mesg, len);
    sockaddr_storage bound{};
    socklen_t bound_len = sizeof(bound);
    getsockname(server->listen_fd, reinterpret_cast<sockaddr *>(&bound), &bound_len);
    server->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                     : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return Fail(server, address, port, strerror(errno), mesg, len);
    server->wake_read = wake[0];
    server->wake_write = wake[1];

    try {
        server->queue_bytes = static_cast<size_t>(settings.queue_bytes);
        server->clients.resize(static_cast<size_t>(settings.max_clients));
        server->queue_memory.resize(server->queue_bytes * server->clients.size());
        for (size_t i = 0; i < server->clients.size(); i++)
            server->clients[i].queue = server->queue_memory.data() + i * server->queue_bytes;
        server->thread = std::thread(Serve, server);
    } catch (const std::bad_alloc &) {
        return Fail(server, address, port, strerror(ENOMEM), mesg, len);
    } catch (const std::system_error &e) {
        return Fail(server, address, port, strerror(e.code().value()), mesg, len);
    }
    return server;
}

int32_t Spot_Server_Port(const spot_server_t *server) { return server->port; }

int Spot_Server_Publish(spot_server_t *server, const char *line)
{
    size_t n = strnlen(line, MAX_LINE + 1);
    if (n == 0 || n > MAX_LINE || strpbrk(line, "\r\n") != nullptr)
        return 0;
    char text[MAX_LINE + 3];
    memcpy(text, line, n);
    memcpy(text + n, "\r\n", 3);
    int queued = 0;
    {
        std::lock_guard<std::mutex> hold(server->lock);
        server->stats.lines++;
        for (client_t &c : server->clients) {
            if (c.fd < 0 || !c.logged_in || c.overflow || c.closing)
                continue;
            if (Queue_Put(server, c, text, n + 2))
                queued++;
            else
                c.overflow = true;
        }
    }
    Wake(server);
    return queued;
}

spot_server_stats_t Spot_Server_Stats(spot_server_t *server)
{
    std::lock_guard<std::mutex> hold(server->lock);
    return server->stats;
}

void Spot_Server_Stop(spot_server_t *server)
{
    if (server == nullptr)
        return;
    server->stop.store(true);
    Wake(server);
    server->thread.join();
    // A last word to those still reading, as far as their sockets take it.
    for (client_t &c : server->clients)
        if (c.fd >= 0 && c.logged_in && !c.overflow) {
            Queue_Text(server, c, "The spot server stops. 73\r\n");
            Send_Queue(server, c);
        }
    Release(server);
}
