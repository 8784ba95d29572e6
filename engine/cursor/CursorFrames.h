// The brackets every operation of a cursor runs in: the read frame (the change check on entry,
// the read unlock on every path out) and the write frame (the write lock with the change check
// on entry, the write unlock on every path out), and the read unlock alone of a step that may
// take the read lock.
//
// Guarantees: a frame releases its lock on every path; an error raised while releasing passes
// on only when no other error is on its way.
#pragma once

namespace engine::cursor {

class TDataCursor;

// The read bracket of a reading operation: the change check on entry, the read unlock on every
// path out.
class TCursorReadFrame {
  public:
    // keepListPosition: the operation moves through the filtered-key list, reads the current
    // record only or searches without starting from the current place, so a place in the tree a
    // move left unsought stays so; any other operation finds it first.
    explicit TCursorReadFrame(TDataCursor& cursor, bool keepListPosition = false);
    ~TCursorReadFrame() noexcept(false);
    TCursorReadFrame(const TCursorReadFrame&) = delete;
    TCursorReadFrame& operator=(const TCursorReadFrame&) = delete;

    // The same bracket around a call, for the operations a walk makes once per record: the
    // body's error is the one that passes (the unlock's own failure is dropped then), a clean
    // body's unlock error passes on. The path out of the body tells which, so no count of the
    // exceptions under way is taken per call.
    template <typename Body>
    static auto Around(TDataCursor& cursor, bool keepListPosition, Body&& body) {
        Enter(cursor, keepListPosition);
        decltype(body()) result{};
        try {
            result = body();
        } catch (...) {
            UnlockOnError(cursor);
            throw;
        }
        Unlock(cursor);
        return result;
    }

  private:
    // The change check (and the place in the tree sought); the lock given back when it fails.
    static void Enter(TDataCursor& cursor, bool keepListPosition);
    static void Unlock(TDataCursor& cursor);
    // The unlock on the way of another error: its own failure is not reported.
    static void UnlockOnError(TDataCursor& cursor);

    TDataCursor& cursor_;
    int exceptions_;
};

// The write bracket of a writing operation: the write lock (with the change check) on entry,
// the write unlock on every path out.
class TCursorWriteFrame {
  public:
    explicit TCursorWriteFrame(TDataCursor& cursor);
    ~TCursorWriteFrame() noexcept(false);
    TCursorWriteFrame(const TCursorWriteFrame&) = delete;
    TCursorWriteFrame& operator=(const TCursorWriteFrame&) = delete;

  private:
    TDataCursor& cursor_;
    int exceptions_;
};

// Gives the table read lock back on every path out of a step that may have taken it (an error
// raised while giving it back passes on only when no other error is on its way).
class TReadUnlockOnExit {
  public:
    explicit TReadUnlockOnExit(TDataCursor& cursor);
    ~TReadUnlockOnExit() noexcept(false);
    TReadUnlockOnExit(const TReadUnlockOnExit&) = delete;
    TReadUnlockOnExit& operator=(const TReadUnlockOnExit&) = delete;

  private:
    TDataCursor& cursor_;
    int exceptions_;
};

}  // namespace engine::cursor
