// Trigger and record-error dispatch: the engine's hooks called with the record's session in
// engine-component context (see EngineHooks.h). Kept apart from the other hooks, which sit below
// the sessions: this is the one that switches a session's context.
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineHooks.h"

namespace engine::storage {

namespace {

// Puts a session into engine-component context and back to its previous state when it ends,
// by return or by exception.
class TTriggerContextScope {
  public:
    explicit TTriggerContextScope(TDataSession* session) : session_(session) {
        if (session_ != nullptr) {
            previous_ = session_->TriggerContext();
            session_->SetTriggerContext(true);
        }
    }
    ~TTriggerContextScope() {
        if (session_ != nullptr) session_->SetTriggerContext(previous_);
    }
    TTriggerContextScope(const TTriggerContextScope&) = delete;
    TTriggerContextScope& operator=(const TTriggerContextScope&) = delete;

  private:
    TDataSession* session_;
    bool previous_ = false;
};

}  // namespace

void TEngineHooks::DoTrigger(TTriggerKind kind, const TRecordEvent& event) {
    if (!onTrigger_) return;
    TTriggerContextScope scope(event.Session);
    onTrigger_(kind, event);
}

TRecordErrorAction TEngineHooks::DoRecordError(TRecordErrorKind kind, const TRecordEvent& event,
                                               const std::exception& error) {
    TRecordErrorAction action = TRecordErrorAction::daFail;
    if (!onRecordError_) return action;
    TTriggerContextScope scope(event.Session);
    onRecordError_(kind, event, error, action);
    return action;
}

}  // namespace engine::storage
