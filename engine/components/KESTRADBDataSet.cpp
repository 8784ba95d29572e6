// The database-bound dataset: DatabaseName, SessionName and the holds on the database (see
// KESTRADBDataSet.h).
#include "engine/components/KESTRADBDataSet.h"

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "engine/storage/Support.h"

namespace engine::components {

namespace {

// Maps a reason to its bit in dbFlags_. Example: dbIndexDefs (5) gives 0x20 and dbOpen gives 0x01.
constexpr std::uint16_t Bit(TDBFlag reason) noexcept {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(reason));
}

}  // namespace

TKESTRADBDataSet::TKESTRADBDataSet(platform::TComponent* owner) : TKESTRADataSet(owner) {}

// SetActive(false) closes the cursor, which clears dbOpen through CloseCursor. Any reasons still
// set are then dropped together, and the database is given back once, so the dataset leaves the
// client list.
TKESTRADBDataSet::~TKESTRADBDataSet() {
    Destroying();
    SetActive(false);
    if (dbFlags_ != 0) {
        dbFlags_ = 0;
        ReleaseDatabase();
    }
}

bool TKESTRADBDataSet::DBFlag(TDBFlag reason) const noexcept {
    return (dbFlags_ & Bit(reason)) != 0;
}

void TKESTRADBDataSet::SetDatabaseName(const std::string& value) {
    // While the component is being read, the name is stored as given, without normalising and
    // without the closed-dataset checks.
    if (ComponentState().Contains(platform::TComponentStateFlag::csReading)) {
        databaseName_ = value;
        return;
    }
    // Normalising before the comparison lets "a\b" match a stored "a/b", so an unchanged name
    // returns before CheckInactive.
    const std::string name = engine::storage::NormalizeSlashes(value);
    if (name == databaseName_) return;
    CheckInactive();
    NamesChanging();
    if (database_ != nullptr) {
        platform::DatabaseError(std::string(messages::kDatabaseOpen), this);
    }
    databaseName_ = name;
    DataEvent(platform::data::TDataEvent::dePropertyChange, 0);
}

void TKESTRADBDataSet::SetSessionName(const std::string& value) {
    if (ComponentState().Contains(platform::TComponentStateFlag::csReading)) {
        sessionName_ = value;
        return;
    }
    if (value == sessionName_) return;
    CheckInactive();
    NamesChanging();
    sessionName_ = value;
    DataEvent(platform::data::TDataEvent::dePropertyChange, 0);
}

// Only the change from no reasons to one opens the database. database_ is assigned, and the bit is
// set, after the open and registration succeed, so a throw leaves dbFlags_ at 0. Setting a reason
// that is already set, or clearing one that is clear, changes nothing. THold uses the returned
// previous state.
bool TKESTRADBDataSet::SetDBFlag(TDBFlag reason, bool value) {
    const std::uint16_t bit = Bit(reason);
    const bool previous = (dbFlags_ & bit) != 0;
    if (value && !previous) {
        if (dbFlags_ == 0) {
            BindDatabaseSession();
            TKESTRADatabase* database = OpenDatabase();
            database->RegisterClient(this);
            database_ = database;
        }
        dbFlags_ = static_cast<std::uint16_t>(dbFlags_ | bit);
    } else if (!value && previous) {
        dbFlags_ = static_cast<std::uint16_t>(dbFlags_ & ~bit);
        if (dbFlags_ == 0) ReleaseDatabase();
    }
    return previous;
}

// database_ is cleared before the calls, so a second release finds nothing. An error from
// CloseDatabase is passed to HandleCurrentException so that none escapes this noexcept function.
void TKESTRADBDataSet::ReleaseDatabase() noexcept {
    TKESTRADatabase* database = database_;
    database_ = nullptr;
    if (database == nullptr) return;
    database->UnRegisterClient(this);
    if (TKESTRASession* session = database->Session()) {
        try {
            session->CloseDatabase(database);
        } catch (...) {
            platform::HandleCurrentException();
        }
    }
}

TKESTRADatabase* TKESTRADBDataSet::OpenDatabase() {
    TKESTRAEngine* engine = GetEngineComponent();
    if (engine == nullptr) {
        platform::DatabaseError(
            platform::data::FormatMessage(messages::kInvalidSessionName, sessionName_), this);
    }
    return engine->GetSession(sessionName_)->OpenDatabase(databaseName_);
}

// Does nothing when either name is empty, there is no engine, the named session or the default
// session is missing, or the named session already has that database. Otherwise the default
// session's database of that name is rebound with BindSession(false).
void TKESTRADBDataSet::BindDatabaseSession() {
    if (sessionName_.empty() || databaseName_.empty()) return;
    TKESTRAEngine* engine = GetEngineComponent();
    if (engine == nullptr) return;
    TKESTRASession* named = engine->FindSession(sessionName_);
    TKESTRASession* standard = GetDefaultSession();
    if (named == nullptr || standard == nullptr || named->FindDatabase(databaseName_) != nullptr) {
        return;
    }
    if (TKESTRADatabase* database = standard->FindDatabase(databaseName_)) {
        database->BindSession(false);
    }
}

void TKESTRADBDataSet::Disconnect() {
    Close();
}

void TKESTRADBDataSet::OpenCursor(bool infoQuery) {
    // The database is held before the base opens the cursor, and the hold is released only after
    // the cursor has closed.
    SetDBFlag(TDBFlag::dbOpen, true);
    TKESTRADataSet::OpenCursor(infoQuery);
}

void TKESTRADBDataSet::CloseCursor() {
    TKESTRADataSet::CloseCursor();
    SetDBFlag(TDBFlag::dbOpen, false);
}

}  // namespace engine::components
