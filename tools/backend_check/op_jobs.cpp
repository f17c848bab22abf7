/*
 * Runs this program again as child processes started by posix_spawn, each with its standard output
 * and error on pipes, with at most at_once of them alive at a time. A loop polls every open pipe,
 * appends what arrives to that worker's JobResult, and reaps a worker once both of its pipes reach
 * end of file. run_jobs stores results by job index and hands them to `done` strictly in job
 * order, whatever order the workers finish in. A failed spawn, or `done` returning false, sends
 * SIGTERM to the remaining workers and reaps them. The environment is built once, and it points
 * into both environ and `env`.
 */
#include "backend_check/op_jobs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bcheck {

namespace {

// A descriptor of −1 marks a closed pipe, and ended is set only after the worker has been reaped.
struct Worker {
    size_t index = 0;
    pid_t pid = -1;
    int fd[2] = {-1, -1};  // its standard output and error, read here
    JobResult r;
    bool ended = false;
};

// Starts one worker with its standard output and error on pipes of ours.
bool spawn(Worker& w, const std::vector<std::string>& args, const std::vector<char*>& envp)
{
    int out[2], err[2];
    // The pipes are close-on-exec so that later children do not inherit earlier workers' write
    // ends, which would keep those pipes from ever reaching end of file. The dup2 onto descriptors
    // 1 and 2 does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    // The array is static and non-const because argv needs char* entries that stay valid during
    // the spawn.
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&w.pid, self, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its copies of the write ends whatever the spawn's outcome, so the read
    // ends see end of file once the child exits.
    close(out[1]);
    close(err[1]);
    w.fd[0] = out[0];
    w.fd[1] = err[0];
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        w.fd[0] = w.fd[1] = -1;
        return false;
    }
    return true;
}

// Reads what is there; closes a pipe at its end, and reaps the worker once
// both are closed.
void drain(Worker& w, int which)
{
    char buf[65536];
    const ssize_t n = read(w.fd[which], buf, sizeof buf);
    if (n > 0) {
        (which == 0 ? w.r.out : w.r.err).append(buf, (size_t)n);
        return;
    }
    // An interrupted read leaves the pipe open for the next poll; end of file or any other error
    // closes it.
    if (n < 0 && errno == EINTR)
        return;
    close(w.fd[which]);
    w.fd[which] = -1;
    if (w.fd[0] >= 0 || w.fd[1] >= 0)
        return;
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A worker ended by a signal reports status 0, and one that exited reports signal 0.
    w.r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    w.r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    w.ended = true;
}

void wait_for_output(std::vector<Worker>& running)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, int>> owner;
    for (size_t i = 0; i < running.size(); i++)
        for (int which = 0; which < 2; which++)
            if (running[i].fd[which] >= 0) {
                fds.push_back({running[i].fd[which], POLLIN, 0});
                owner.push_back({i, which});
            }
    // The 100 ms timeout returns control about ten times a second so the wait callback runs. End
    // of file shows up in revents, so drain reads 0 and closes the pipe.
    if (poll(fds.data(), fds.size(), 100) <= 0)
        return;
    for (size_t f = 0; f < fds.size(); f++)
        if (fds[f].revents != 0)
            drain(running[owner[f].first], owner[f].second);
}

void end_all(std::vector<Worker>& running)
{
    for (Worker& w : running) {
        // The read ends are closed before the blocking waitpid, so a child blocked writing to a
        // full pipe gets an error instead of waiting forever.
        kill(w.pid, SIGTERM);
        for (int& fd : w.fd)
            if (fd >= 0)
                close(fd);
        while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    running.clear();
}

std::vector<char*> environment(const std::vector<std::string>& add)
{
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        for (const std::string& a : add) {
            const size_t eq = a.find('=');
            // An added entry replaces an inherited one when the NAME= prefix matches, the '='
            // included, so PATH does not also replace PATHX.
            replaced = replaced || std::strncmp(*e, a.c_str(), eq + 1) == 0;
        }
        if (!replaced)
            envp.push_back(*e);
    }
    for (const std::string& a : add)
        envp.push_back(const_cast<char*>(a.c_str()));
    envp.push_back(nullptr);
    return envp;
}

}  // namespace

bool run_jobs(const std::vector<std::vector<std::string>>& jobs, const std::vector<size_t>& start,
              int at_once, const std::vector<std::string>& env, const JobDone& done,
              const JobWait& wait)
{
    const std::vector<char*> envp = environment(env);
    std::vector<Worker> running;
    std::vector<JobResult> finished(jobs.size());
    std::vector<bool> have(jobs.size(), false);
    size_t next_start = 0, next_done = 0, ended = 0;
    while (next_done < jobs.size()) {
        while (next_start < start.size() && (int)running.size() < at_once) {
            Worker w;
            w.index = start[next_start];
            if (!spawn(w, jobs[w.index], envp)) {
                end_all(running);
                return false;
            }
            running.push_back(w);
            next_start++;
        }
        // Workers are appended in start order, and erasing a worker keeps that order, so the front
        // worker is the one that has run longest.
        if (!running.empty())
            wait(ended, running.front().index);
        wait_for_output(running);
        // i advances only past workers still running, because erase shifts the next worker into
        // place i.
        for (size_t i = 0; i < running.size();) {
            if (!running[i].ended) {
                i++;
                continue;
            }
            finished[running[i].index] = std::move(running[i].r);
            have[running[i].index] = true;
            ended++;
            running.erase(running.begin() + (long)i);
        }
        // Results wait until every earlier job has ended, and each one is cleared after it is
        // handed over so its output is freed.
        for (; next_done < jobs.size() && have[next_done]; next_done++) {
            if (!done(next_done, finished[next_done])) {
                end_all(running);
                // Stopping at `done`'s request ends the run normally, unlike a failed spawn.
                return true;
            }
            finished[next_done] = {};
        }
    }
    return true;
}

int usable_cpus()
{
    cpu_set_t set;
    // If the affinity cannot be read, one processor is assumed.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace bcheck
