// SPDX-License-Identifier: GPL-3.0-or-later
// tests/support/process.cpp - child processes for the tests: fork and execve
// without a shell, pipes read with poll, every wait bounded by a deadline.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

extern char **environ;

namespace {

constexpr int SLICE_MS = 20;  // longest single poll, so waitpid runs often

// Uses the monotonic clock, so deadlines do not move when the wall clock changes; for example, 5 s
// and 250,000,000 ns gives 5250.
long long Now_Ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Resetting fd to -1 makes a repeated call harmless, and Drained reads -1 as "this pipe is
// finished".
void Close_Fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Without block, WNOHANG returns 0 while the child still runs, and ended stays false. A result of
// -1 (for example, the child was already reaped) marks it ended with status 0, which Result_Of
// reports as exit status 0.
void Reap(Child_Process &child, bool block)
{
    if (child.pid <= 0 || child.ended)
        return;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child.pid, &status, block ? 0 : WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r == child.pid) {
        child.ended = true;
        child.wait_status = status;
    } else if (r == -1) {
        child.ended = true;  // not ours any more (reaped elsewhere)
        child.wait_status = 0;
    }
}

// Reads whatever the pipes hold, waiting at most wait_ms, then reaps.
void Pump(Child_Process &child, int wait_ms)
{
    // owners and sinks run parallel to fds, so a ready descriptor at index i appends to its own
    // string and closes its own field in child.
    struct pollfd fds[2];
    int n = 0;
    int *owners[2];
    std::string *sinks[2];
    if (child.out_fd >= 0) {
        fds[n] = {child.out_fd, POLLIN, 0};
        owners[n] = &child.out_fd;
        sinks[n++] = &child.out;
    }
    if (child.err_fd >= 0) {
        fds[n] = {child.err_fd, POLLIN, 0};
        owners[n] = &child.err_fd;
        sinks[n++] = &child.err;
    }
    // When both pipes are closed, this sleeps wait_ms so the caller's loop does not spin, unless
    // the child has already ended.
    if (n == 0) {
        if (!child.ended && wait_ms > 0)
            usleep(static_cast<useconds_t>(wait_ms) * 1000);
        Reap(child, false);
        return;
    }
    int ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready > 0) {
        for (int i = 0; i < n; i++) {
            // POLLHUP and POLLERR also lead to a read, so end of file (read returns 0) closes the
            // pipe even when POLLIN is not set.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buf[4096];
            // Reads at most 4096 bytes per ready pipe per call; the rest is read on the next Pump.
            // Any read error except EINTR also closes the pipe.
            ssize_t got = read(fds[i].fd, buf, sizeof(buf));
            if (got > 0)
                sinks[i]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                Close_Fd(*owners[i]);
        }
    }
    Reap(child, false);
}

bool Drained(const Child_Process &child)
{
    return child.out_fd < 0 && child.err_fd < 0;
}

}  // namespace

// A child still running when its Child_Process goes out of scope is killed and reaped, so a test
// that returns early leaves no process behind.
Child_Process::~Child_Process()
{
    Kill_Process(*this);
    Close_Fd(out_fd);
    Close_Fd(err_fd);
}

std::vector<std::string> Current_Environment(void)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        env.emplace_back(*e);
    return env;
}

// The prefix includes '=', so unsetting HOME keeps an entry like HOMEDIR=x. Every matching entry
// is removed, duplicates included.
void Unset_Env(std::vector<std::string> &env, const std::string &name)
{
    const std::string prefix = name + "=";
    for (auto it = env.begin(); it != env.end();) {
        if (it->compare(0, prefix.size(), prefix) == 0)
            it = env.erase(it);
        else
            ++it;
    }
}

void Set_Env(std::vector<std::string> &env, const std::string &name, const std::string &value)
{
    Unset_Env(env, name);
    env.push_back(name + "=" + value);
}

// Tries each PATH entry in order and returns the first executable match. The start <= size test
// lets a trailing colon add an empty last entry; for example, "/a:" tries /a/name and then ./name.
// Returns "" when nothing matches.
std::string Find_Program(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry is the current directory.
        std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
        candidate += '/';
        candidate += name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool Start_Process(Child_Process &child, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &cwd)
{
    if (argv.empty()) {
        child.err = "Start_Process: empty argv";
        return false;
    }
    // A name containing '/' is passed to execve unchanged. The child changes to cwd first, so a
    // relative name resolves against cwd.
    std::string program = argv[0];
    if (program.find('/') == std::string::npos)
        program = Find_Program(program);
    if (program.empty()) {
        child.err = "Start_Process: " + argv[0] + " not found in PATH";
        return false;
    }

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls.
    std::vector<char *> c_argv;
    for (const auto &a : argv)
        c_argv.push_back(const_cast<char *>(a.c_str()));
    c_argv.push_back(nullptr);
    std::vector<char *> c_env;
    for (const auto &e : env)
        c_env.push_back(const_cast<char *>(e.c_str()));
    c_env.push_back(nullptr);

    // All three pipes are close-on-exec. The dup2 copies on stdout and stderr survive execve,
    // while the originals close. The exec pipe's write end closing at a successful execve is what
    // the parent waits for.
    int out_pipe[2], err_pipe[2], exec_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        return false;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The parent's pid is taken before fork so the child can tell whether the parent died before
    // prctl took effect.
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // The signal mask survives fork and execve, and so do ignored signals, so both are reset
        // and the program starts with default signal behaviour.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT})
            signal(s, SIG_DFL);
        if (null_fd >= 0)
            dup2(null_fd, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // A failed chdir is reported through the exec pipe the same way a failed execve is, so the
        // parent sees its errno.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            int e = errno;
            ssize_t w = write(exec_pipe[1], &e, sizeof(e));
            (void)w;
            _exit(127);
        }
        execve(program.c_str(), c_argv.data(), c_env.data());
        int e = errno;
        ssize_t w = write(exec_pipe[1], &e, sizeof(e));
        (void)w;
        _exit(127);
    }

    // The parent closes its copies of the write ends, so its reads see end of file once the child
    // and its descendants close theirs.
    if (null_fd >= 0)
        close(null_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(exec_pipe[1]);
    if (pid < 0) {
        child.err = std::string("fork: ") + strerror(errno);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(exec_pipe[0]);
        return false;
    }

    // The exec pipe closes on a successful execve; otherwise it carries errno.
    int exec_errno = 0;
    ssize_t got;
    do {
        // Blocks until execve succeeds (end of file, got is 0) or the child writes errno (got is
        // greater than 0).
        got = read(exec_pipe[0], &exec_errno, sizeof(exec_errno));
    } while (got == -1 && errno == EINTR);
    close(exec_pipe[0]);

    child.pid = pid;
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    child.ended = false;
    child.out.clear();
    child.err.clear();
    // The failed child has already called _exit(127). It is reaped at once so no zombie remains,
    // and err is replaced by the errno message.
    if (got > 0) {
        Reap(child, true);
        child.err = "Start_Process: cannot run " + program + ": " + strerror(exec_errno);
        return false;
    }
    return true;
}

// Runs until the child has ended and both pipes have reached end of file, pumping for at most
// SLICE_MS at a time. On timeout it returns false and may leave the child running; the caller
// decides whether to kill it.
bool Wait_Process(Child_Process &child, int timeout_ms)
{
    long long deadline = Now_Ms() + timeout_ms;
    while (!(child.ended && Drained(child))) {
        long long left = deadline - Now_Ms();
        if (left <= 0)
            break;
        Pump(child, static_cast<int>(left < SLICE_MS ? left : SLICE_MS));
    }
    // A descendant may still hold the pipes open; what was read is kept.
    if (child.ended) {
        Close_Fd(child.out_fd);
        Close_Fd(child.err_fd);
    }
    return child.ended;
}

// Text already in err makes this return true at once. It returns false when the child has ended
// and both pipes are drained without the text appearing, or when the deadline passes.
bool Wait_For_Stderr(Child_Process &child, const std::string &text, int timeout_ms)
{
    long long deadline = Now_Ms() + timeout_ms;
    while (child.err.find(text) == std::string::npos) {
        if (child.ended && Drained(child))
            return false;
        long long left = deadline - Now_Ms();
        if (left <= 0)
            return false;
        Pump(child, static_cast<int>(left < SLICE_MS ? left : SLICE_MS));
    }
    return true;
}

void Signal_Process(const Child_Process &child, int signum)
{
    if (child.pid > 0 && !child.ended)
        kill(child.pid, signum);
}

// SIGKILL followed by a blocking reap, so ended is set by the time this returns.
void Kill_Process(Child_Process &child)
{
    if (child.pid <= 0 || child.ended)
        return;
    kill(child.pid, SIGKILL);
    Reap(child, true);
}

// Only the field matching how the child ended is filled in. A child still running has neither
// field set.
Process_Result Result_Of(const Child_Process &child)
{
    Process_Result r;
    r.ended = child.ended;
    if (child.ended && WIFEXITED(child.wait_status))
        r.exit_status = WEXITSTATUS(child.wait_status);
    if (child.ended && WIFSIGNALED(child.wait_status))
        r.term_signal = WTERMSIG(child.wait_status);
    r.out = child.out;
    r.err = child.err;
    return r;
}

// On timeout the result is taken before the kill, so it reports ended as false and keeps the
// output read up to then.
Process_Result Run_Process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                           int timeout_ms, const std::string &cwd)
{
    Child_Process child;
    if (!Start_Process(child, argv, env, cwd)) {
        Process_Result r;
        r.err = child.err;
        return r;
    }
    if (!Wait_Process(child, timeout_ms)) {
        Process_Result r = Result_Of(child);
        Kill_Process(child);
        return r;
    }
    return Result_Of(child);
}

// xdotool search --sync waits for a visible window owned by the pid, and success means exit 0 with
// a window id on stdout. Each round also pumps the program with zero wait, so its output keeps
// draining and its exit is noticed. An xdotool still running at the deadline ends the loop and is
// killed by its destructor.
bool Wait_For_Window(Child_Process &child, int timeout_ms)
{
    long long deadline = Now_Ms() + timeout_ms;
    std::string xdotool = Find_Program("xdotool");
    if (xdotool.empty()) {
        // No way to see the window: a program that stays up for a while
        // with its main loop running is taken as started.
        long long settle = Now_Ms() + (timeout_ms < 3000 ? timeout_ms : 3000);
        while (!child.ended && Now_Ms() < settle)
            Pump(child, SLICE_MS);
        return !child.ended;
    }

    // xdotool is started again when it gives up early, e.g. on a display
    // that refuses one more client for a moment.
    std::string why;
    while (Now_Ms() < deadline) {
        Child_Process search;
        std::vector<std::string> argv = {xdotool, "search", "--sync", "--onlyvisible",
                                         "--pid", std::to_string(child.pid)};
        if (!Start_Process(search, argv, Current_Environment())) {
            why = search.err;
            break;
        }
        while (Now_Ms() < deadline && !(search.ended && Drained(search))) {
            Pump(child, 0);
            if (child.ended) {
                child.err += "[Wait_For_Window: the program ended]\n";
                return false;
            }
            Pump(search, SLICE_MS);
        }
        Process_Result r = Result_Of(search);
        if (r.exit_status == 0 && !r.out.empty())
            return true;
        why = "xdotool status " + std::to_string(r.exit_status) + ": " + r.out + r.err;
        if (!r.ended)
            break;
        // A 100 ms pause between xdotool attempts, during which the program's pipes are still
        // read.
        Pump(child, 100);
    }
    child.err += "[Wait_For_Window: no window; " + (why.empty() ? "timed out" : why) + "]\n";
    return false;
}

// Installs the build tree into prefix within two minutes. log receives stdout followed by stderr,
// and any non-zero or missing exit status counts as failure.
bool Stage_Install(const std::string &cmake, const std::string &prefix, std::string *log)
{
    Process_Result r = Run_Process({cmake, "--install", VELKADOR_BINARY_DIR, "--prefix", prefix},
                                   Current_Environment(), 120000);
    if (log != nullptr)
        *log = r.out + r.err;
    return r.exit_status == 0;
}
