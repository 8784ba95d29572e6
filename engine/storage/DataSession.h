// Sessions of the storage engine and the table passwords they know.
//
// A TDataSession is the engine side of one session component: its lock and flush settings, its
// private folder (where temporary result tables go), the databases it has open, the passwords
// it knows and the hook that asks the application for a missing password. Every session is
// local. The engine creates and frees sessions (TEngineSessions, a base of TDataEngine).
//
// Guarantees:
// - A password is kept only as its text, its MD5 digest and a cipher context keyed with that
//   digest; none of them is ever written to a message, a log or an error context, and all three
//   are wiped when the password object is freed.
// - Deleting a password moves it to the removed list; adding the same text again brings back the
//   same object. Freeing the session frees both lists.
// - Asking the password hook for a table (RequirePasswordByDigest, RequirePassword) stops with
//   KESTRA_NOTSUFFTABLERIGHTS as soon as the hook answers "no more" or answers "try again"
//   without having added a password that was not already tried, and after at most
//   kMaxPasswordRequests questions: a hook cannot keep the caller in an endless loop.
// - The trigger context switch saves the password hook on entry and puts it back on exit.
//
// Caller: a session is used from one thread at a time; the session list is guarded by the
// engine's session critical section.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Digest.h"
#include "engine/storage/EngineHooks.h"
#include "platform/core/ShortString.h"

namespace engine::storage {

class TDataDirectory;
class TDataEngine;
class TDataSession;

enum class TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };
enum class TSessionType : std::uint8_t { stLocal = 0, stRemote = 1 };

// Session defaults.
inline constexpr std::uint16_t kDefaultProgressSteps = 20;
inline constexpr std::uint8_t kDefaultLockRetryCount = 15;
inline constexpr std::uint16_t kDefaultLockWaitTime = 100;  // milliseconds
// Questions to the password hook for one table before the table is refused.
inline constexpr std::size_t kMaxPasswordRequests = 8;

// One table password known to a session.
class TDataPassword {
  public:
    explicit TDataPassword(TDataSession* session) : session_(session) {}
    ~TDataPassword();
    TDataPassword(const TDataPassword&) = delete;
    TDataPassword& operator=(const TDataPassword&) = delete;

    TDataSession* Session() const noexcept { return session_; }
    // Stores the text (at most 255 characters), its MD5 digest and a cipher context made by the
    // engine's InitCipher from the 16 digest bytes.
    void SetPassword(std::string_view text);
    // Copies text, digest and the reference to the cipher context.
    void Assign(const TDataPassword& source);

    // The text, for the table object that adopts the password. Never show or log it.
    const platform::ShortString& Text() const noexcept { return text_; }
    const TMD5Digest& Digest() const noexcept { return digest_; }
    const TCipherContext& Cipher() const noexcept { return cipher_; }

  private:
    TDataSession* session_;
    platform::ShortString text_;
    TMD5Digest digest_{};
    TCipherContext cipher_;
};

// Decrypts a copy of the 16 stored bytes with the password's cipher (two 8-byte blocks, the
// chain reset afterwards) and compares the result with the password's digest.
bool CheckPassword(TDataPassword& password, const TMD5Digest& stored);

// Base of the session component the engine component makes for trigger events; the session
// frees it.
class TSessionWrapper {
  public:
    virtual ~TSessionWrapper() = default;
};

// What a layer above keeps for a session (the SQL engine's emptied result tables): the session
// frees it before any of its databases, so it may hold their cursors and references.
class TSessionCache {
  public:
    virtual ~TSessionCache() = default;
};

// Asks the application for a password; true means "a password was added, try again".
using TPasswordHook = std::function<bool(TDataSession& session)>;

// How a session opens a database (OpenDataDirectory).
struct TDirectoryOpenOptions {
    // A database of the same folder is shared only when its name matches too.
    bool MatchName = false;
    // Opened for a server session (no difference for a local engine).
    bool Server = false;
    // The database keeps its tables open when their last user closes them.
    bool KeepTablesOpen = false;
};

class TDataSession {
  public:
    explicit TDataSession(TDataEngine* engine);
    // Frees the component wrapper, moves every known password to the removed list and frees the
    // removed ones. Virtual so that the engine's session list, which sits below this file, frees
    // a session without calling into it.
    virtual ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    TDataEngine* Engine() const noexcept { return engine_; }

    // ---- Settings ----

    const platform::ShortString& SessionName() const noexcept { return sessionName_; }
    void SetSessionName(std::string_view name) { sessionName_ = name; }

    // The private folder; when none is set, the current folder, trimmed, with a trailing "/".
    std::string GetPrivateDir() const;
    // An empty text clears it; otherwise the text, trimmed, with a trailing "/".
    void SetPrivateDir(std::string_view path);

    std::uint16_t ProgressSteps() const noexcept { return progressSteps_; }
    void SetProgressSteps(std::uint16_t steps) noexcept { progressSteps_ = steps; }
    // The percentage between two progress reports: 100 div ProgressSteps, 100 for 0 steps.
    int GetProgressPercentStep() const noexcept;

    bool ForceBufferFlush() const noexcept { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value) noexcept { forceBufferFlush_ = value; }
    bool StrictChangeDetection() const noexcept { return strictChangeDetection_; }
    void SetStrictChangeDetection(bool value) noexcept { strictChangeDetection_ = value; }
    std::uint8_t LockRetryCount() const noexcept { return lockRetryCount_; }
    void SetLockRetryCount(std::uint8_t value) noexcept { lockRetryCount_ = value; }
    std::uint16_t LockWaitTime() const noexcept { return lockWaitTime_; }
    void SetLockWaitTime(std::uint16_t value) noexcept { lockWaitTime_ = value; }
    TLockProtocol LockProtocol() const noexcept { return lockProtocol_; }
    void SetLockProtocol(TLockProtocol value) noexcept { lockProtocol_ = value; }
    // The value the session's most recent record insertion gave an auto-increment field (the
    // table's last auto-increment value at that moment); 0 before any.
    std::int32_t LastAutoIncValue() const noexcept { return lastAutoIncValue_; }
    void SetLastAutoIncValue(std::int32_t value) noexcept { lastAutoIncValue_ = value; }
    // Always stLocal: remote sessions do not exist here, and SetSessionType(stRemote) leaves the
    // session local.
    TSessionType SessionType() const noexcept { return TSessionType::stLocal; }
    void SetSessionType(TSessionType) noexcept {}
    // True only for a server engine outside engine-component context: never here.
    bool IsServerSession() const noexcept { return false; }

    // ---- Databases (DataSessionDirectories.cpp) ----

    // The session's database of that folder, shared: a database whose path matches (trimmed,
    // case-insensitively; with matchName also its name) gains a reference, else a new one is
    // opened with reference count 1 and the keep-tables-open flag. The path is the given one (the
    // current folder when empty), trimmed, with a trailing "/"; for "Memory" it may stay empty.
    // A folder too deep for its files (its path and the lock file name, or a one-character
    // table's file name, pass 255 bytes) raises KESTRA_PATHTOODEEP. Raises what opening the lock
    // file raises. The first time the session opens its private folder (since it was set), the
    // temporary tables that processes gone meanwhile left there are removed
    // (TDataDirectory::RemoveDeadTemporaryTables).
    TDataDirectory* OpenDataDirectory(std::string_view databaseName, std::string_view path,
                                      const TDirectoryOpenOptions& options);
    // OpenDataDirectory of a database's own name and path, with no options: the database itself
    // gains a reference when it is the first of the list (the one the search would find), else
    // the search runs.
    TDataDirectory* OpenDataDirectoryAgain(TDataDirectory& database);
    // Releases one reference and frees the database at 0; a database that is not in the list,
    // or whose count is already 0, is left alone.
    void CloseDataDirectory(TDataDirectory* directory, bool localOnly);
    // Frees the statement cache, then every database, last first (rolling back open
    // transactions).
    void FreeDirectories() noexcept;
    std::size_t DirectoryCount() const noexcept { return databases_.size(); }
    TDataDirectory* Directory(std::size_t index) const { return databases_.at(index).get(); }

    // ---- Passwords (SessionPasswords.cpp; texts compare byte for byte, case-sensitively) ----

    // An empty or known text is ignored; a removed password of that text comes back; otherwise
    // a new password is appended.
    void AddPassword(std::string_view text);
    // Moves the first known password of that text to the removed list.
    void DeletePassword(std::string_view text);
    // Moves every known password to the removed list, last first.
    void DeleteAllPasswords();
    bool HasPassword(std::string_view text) const noexcept;
    TDataPassword* FindPassword(std::string_view text) const noexcept;
    // Takes the password of that text out of the removed list (nullptr when none).
    std::unique_ptr<TDataPassword> TakeRemovedPassword(std::string_view text);
    void FreeRemovedPasswords() noexcept { removedPasswords_.clear(); }
    // The first known password for which CheckPassword with the stored bytes is true.
    TDataPassword* FindPasswordByDigest(const TMD5Digest& stored) const;
    std::size_t PasswordCount() const noexcept { return passwords_.size(); }
    std::size_t RemovedPasswordCount() const noexcept { return removedPasswords_.size(); }

    // The known password matching the stored check value; while there is none, asks the
    // password hook. Raises KESTRA_NOTSUFFTABLERIGHTS (naming tableName) when the hook is
    // missing, says "no more", says "try again" without adding a password not yet tried, or
    // has been asked kMaxPasswordRequests times.
    TDataPassword& RequirePasswordByDigest(const TMD5Digest& stored, std::string_view tableName);
    // The same for a known password of that text (a table being created or re-encrypted, and
    // the older table layout that stores the text).
    TDataPassword& RequirePassword(std::string_view text, std::string_view tableName);

    // ---- Hooks and context ----

    void SetOnPassword(TPasswordHook hook) { onPassword_ = std::move(hook); }
    bool HasPasswordHook() const noexcept { return static_cast<bool>(onPassword_); }
    // The hook's answer (its exception passes on); false without a hook. (SessionPasswords.cpp)
    bool DoPassword();

    bool TriggerContext() const noexcept { return triggerContext_; }
    // On a change to true saves a copy of the password hook; on a change to false puts the
    // copy back as the hook and clears the copy.
    void SetTriggerContext(bool value);
    void SavePasswordHook() { savedOnPassword_ = onPassword_; }
    void RestorePasswordHook() {
        onPassword_ = std::move(savedOnPassword_);
        savedOnPassword_ = nullptr;
    }

    // The statement cache of the layer above (nullptr until it sets one); owned by the session.
    TSessionCache* StatementCache() const noexcept { return statementCache_.get(); }
    void SetStatementCache(std::unique_ptr<TSessionCache> cache) {
        statementCache_ = std::move(cache);
    }

    // The session component made for trigger events; owned by the session.
    TSessionWrapper* ComponentWrapper() const noexcept { return wrapper_.get(); }
    void SetComponentWrapper(std::unique_ptr<TSessionWrapper> wrapper) {
        wrapper_ = std::move(wrapper);
    }

  private:
    template <class Find>
    TDataPassword& AskForPassword(std::string_view tableName, Find find);
    // The first open of the private folder since it was set removes the dead temporary tables.
    void SweepPrivateDirOnce(TDataDirectory& database) noexcept;

    TDataEngine* engine_;
    platform::ShortString sessionName_;
    platform::ShortString privateDir_;
    // The private folder was opened since it was set, and swept of dead temporary tables.
    bool privateDirSwept_ = false;
    std::uint16_t progressSteps_ = kDefaultProgressSteps;
    std::vector<std::unique_ptr<TDataPassword>> passwords_;
    std::vector<std::unique_ptr<TDataPassword>> removedPasswords_;
    bool forceBufferFlush_ = false;
    bool strictChangeDetection_ = false;
    std::uint8_t lockRetryCount_ = kDefaultLockRetryCount;
    std::uint16_t lockWaitTime_ = kDefaultLockWaitTime;
    TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
    std::int32_t lastAutoIncValue_ = 0;
    bool triggerContext_ = false;
    TPasswordHook onPassword_;
    TPasswordHook savedOnPassword_;
    std::unique_ptr<TSessionWrapper> wrapper_;
    // Owned; freed by FreeDirectories, and with the session at the latest.
    struct TDirectoryDeleter {
        void operator()(TDataDirectory* directory) const noexcept;
    };
    std::vector<std::unique_ptr<TDataDirectory, TDirectoryDeleter>> databases_;
    // Declared after the databases: it goes before them.
    std::unique_ptr<TSessionCache> statementCache_;
};

// The engine's list of sessions (a base of TDataEngine), guarded by its session critical
// section. CreateSession is defined with the sessions (DataSession.cpp), the freeing below them
// (EngineSessions.cpp).
class TEngineSessions {
  public:
    TEngineSessions(const TEngineSessions&) = delete;
    TEngineSessions& operator=(const TEngineSessions&) = delete;

    // A new session with default settings, appended to the list.
    TDataSession* CreateSession();
    // Frees the session and removes it when it is in the list; anything else is left alone.
    void FreeSession(TDataSession* session);
    // Frees every session.
    void FreeSessions();
    std::size_t SessionCount() const noexcept { return sessions_.size(); }
    TDataSession* Session(std::size_t index) const { return sessions_.at(index).get(); }

  protected:
    TEngineSessions() = default;
    ~TEngineSessions() = default;

  private:
    TDataEngine& Owner() noexcept;

    std::vector<std::unique_ptr<TDataSession>> sessions_;
};

}  // namespace engine::storage
