// A private X display for the tests that look at windows as a user sees them: an Xvfb server of
// the test's own (no window manager) and the X tools beside it (xwd, xwininfo, xprop, xdotool),
// run as other processes. build.sh installs them with Xvfb.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Whether the program is found on PATH.
bool OnPath(const std::string& program);

// Runs a shell command; its standard output.
std::string CommandOutput(const std::string& command);

// A process the test started; it is ended by its id (SIGTERM, then SIGKILL) when the object
// goes or on Stop.
struct SpawnedProcess {
    pid_t pid = -1;
    SpawnedProcess() = default;
    ~SpawnedProcess() { Stop(); }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    bool Running() const;
    void Stop();
    // Waits up to the given seconds for the process to end by itself: its exit code, or nullopt
    // when it was still running (it is then ended) or died of a signal.
    std::optional<int> WaitExit(int seconds);
};

// Starts Xvfb on a display number it chooses itself (a 1280x1024 screen of 24-bit colour, no
// TCP); the display name (":N"), or nullopt when it did not start.
std::optional<std::string> StartXvfb(SpawnedProcess& server);

// This process's environment without the named variables, with the given "NAME=value" entries
// added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings);

// Starts the program with the arguments and environment (entries "NAME=value"), its standard
// output going to the file when one is named; false when it could not be started.
bool Spawn(SpawnedProcess& process, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment, const std::string& outputFile = {});

}  // namespace testsupport
