// The single-instance guard of the program: a lock file plus a local socket, both named after
// the program's name and the user's id, in the user's private runtime folder ($XDG_RUNTIME_DIR,
// else a private folder under the temporary folder).
//
// The first process takes the lock (a lock left by a process that died is taken over) and
// listens on the socket; a later process finds the lock held, asks the first over the socket to
// bring its main window forward, and ends. The guard lives until the process ends. GUI thread
// only; the activation callback runs from the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLockFile;
class QLocalServer;
class QWidget;

namespace platform::ui {

class TSingleInstance {
  public:
    explicit TSingleInstance(std::string name);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when this process is the first instance: it now holds the lock and listens. Also
    // true, without a guard, when the lock cannot be made for another reason than a running
    // instance holding it.
    bool TryBecomePrimary();
    // Asks the running instance to bring its main window forward; false when it could not be
    // reached in time.
    bool NotifyPrimary(int timeoutMs = 2000);
    // What the first instance does when a later one asks (default: raise MainForm()).
    void SetOnActivate(std::function<void()> onActivate);

    const std::string& LockFileName() const { return lockFileName_; }
    const std::string& SocketName() const { return socketName_; }

  private:
    std::string lockFileName_;
    std::string socketName_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onActivate_;
};

// Brings a window to the front: restored from minimised, raised and activated.
void BringToFront(QWidget* window);

}  // namespace platform::ui
