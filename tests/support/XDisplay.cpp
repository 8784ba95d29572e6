// A private X display and processes for the screen tests (see XDisplay.h).
#include "tests/support/XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into texts, so texts must stay alive and unchanged while they are used. The
// final null marks the end, as argv and envp need.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // With PATH unset, only /usr/bin and /bin are searched.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    // If popen fails, the result is empty.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

bool SpawnedProcess::Running() const {
    // waitpid with WNOHANG returns 0 only while the child still runs; once the child has exited,
    // this call reaps it.
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
}

void SpawnedProcess::Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // The process gets up to 100 * 50 ms = 5 s to exit after SIGTERM before SIGKILL.
    for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // pid is cleared so that later Stop, Running and WaitExit calls do nothing.
    pid = -1;
}

std::optional<int> SpawnedProcess::WaitExit(int seconds) {
    if (pid <= 0) return std::nullopt;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (Clock::now() < end) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            // Returns the exit code only for a normal exit; a process ended by a signal gives
            // nullopt.
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (done < 0) {
            pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On timeout the process is stopped, and the caller gets nullopt.
    Stop();
    return std::nullopt;
}

std::optional<std::string> StartXvfb(SpawnedProcess& server) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // the server inherits only the end it writes to
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1280x1024x24",
                                     "-nolisten", "tcp",       "-noreset"};
    std::vector<char*> argv = Pointers(args);
    const int rc = ::posix_spawnp(&server.pid, "Xvfb", nullptr, nullptr, argv.data(), environ);
    ::close(fds[1]);
    if (rc != 0) {
        server.pid = -1;
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = Clock::now() + std::chrono::seconds(30);
    // Reads until a newline arrives, polling every 200 ms, for up to 30 s.
    while (text.find('\n') == std::string::npos && Clock::now() < end) {
        if (::poll(&p, 1, 200) > 0) {
            char c[16];
            const ssize_t n = ::read(fds[0], c, sizeof c);
            if (n <= 0) break;
            text.append(c, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    if (text.find('\n') == std::string::npos) return std::nullopt;
    // atoi reads the leading digits, which form the display number that Xvfb wrote.
    return ":" + std::to_string(std::atoi(text.c_str()));
}

// Any inherited entry whose name matches a setting's name is dropped, and all settings are
// appended. Settings therefore override inherited values, and new ones are added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& setting : settings)
            if (nameOf(setting) == nameOf(entry)) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

bool Spawn(SpawnedProcess& process, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment, const std::string& outputFile) {
    // Copies are needed because Pointers needs mutable strings that stay alive until the spawn
    // returns.
    std::vector<std::string> args = arguments;
    std::vector<std::string> env = environment;
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty())
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does not search PATH, so arguments[0] must be the program's path.
    const int rc =
        ::posix_spawn(&process.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) process.pid = -1;
    return rc == 0;
}

}  // namespace testsupport
