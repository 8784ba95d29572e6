// The engine component's events: the replaceable operations it installs into the storage
// engine, the custom-function call, triggers and record errors, and the wrappers (session,
// database, record) those events receive.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRAFunctions.h"
#include "engine/components/KESTRAParams.h"
#include "engine/components/KESTRARecord.h"
#include "engine/components/KESTRASession.h"
#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/FieldKeys.h"
#include "platform/core/Bcd.h"
#include "platform/core/Cp1252.h"
#include "platform/core/DateTime.h"

namespace engine::components {

using engine::storage::TCustomFunctionCall;
using engine::storage::TCustomFunctionResult;
using engine::storage::TFieldDataType;
using engine::storage::TRecordErrorAction;
using engine::storage::TRecordErrorKind;
using engine::storage::TRecordEvent;
using engine::storage::TTriggerKind;

namespace {

// The longest exception text a trigger error carries.
constexpr std::size_t kMaxTriggerMessage = 255;
// The value buffer of a custom function result that is not a text.
constexpr std::size_t kResultBufferSize = 513;

// The storage engine hands over names and texts in CP1252; every event handler receives them as
// UTF-8 through this.
std::string Utf8(std::string_view cp1252) {
    return platform::Cp1252ToUtf8(cp1252);
}

// The session component a storage session's events show; made once and kept (and freed) by the
// storage session.
class TSessionComponentWrapper final : public engine::storage::TSessionWrapper {
  public:
    // The wrapper owns the session component it makes. The component has no owner and is attached
    // to the storage session, so events show that session. The destructor deletes it.
    explicit TSessionComponentWrapper(engine::storage::TDataSession* session)
        : component_(new TKESTRASession(nullptr)) {
        component_->AttachEngineSession(session);
    }
    ~TSessionComponentWrapper() override { delete component_; }
    TKESTRASession* Component() const noexcept { return component_; }

  private:
    TKESTRASession* component_;
};

// The database component a database folder's events show, owned by the session wrapper's
// component; kept (and freed) by the folder object.
class TDatabaseComponentWrapper final : public engine::storage::TDatabaseWrapper {
  public:
    // The database component is made under the session wrapper's component and attached to the
    // folder. This is why WrappersOf must get the session wrapper first.
    TDatabaseComponentWrapper(TKESTRASession* session, engine::storage::TDataDirectory* directory)
        : component_(new TKESTRADatabase(session)) {
        component_->AttachDirectory(directory);
    }
    ~TDatabaseComponentWrapper() override { delete component_; }
    TKESTRADatabase* Component() const noexcept { return component_; }

  private:
    TKESTRADatabase* component_;
};

// The wrappers one event receives.
struct TEventWrappers {
    TKESTRASession* Session = nullptr;
    TKESTRADatabase* Database = nullptr;
    TKESTRARecord* Record = nullptr;
    engine::cursor::TTableCursor* Cursor = nullptr;
};

// Wrappers are made lazily, on the first event that needs them, and cached on the storage objects:
// the session wrapper on the storage session, the database wrapper on the folder, the record
// wrapper on the cursor. Later events reuse them. A stored wrapper of another class fails the
// dynamic_cast, and a new one is made and set in its place. Record stays nullptr when the event's
// cursor is not a TTableCursor; every caller then does nothing.
TEventWrappers WrappersOf(const TRecordEvent& event) {
    TEventWrappers wrappers;
    auto* sessionWrapper =
        dynamic_cast<TSessionComponentWrapper*>(event.Session->ComponentWrapper());
    if (sessionWrapper == nullptr) {
        // The raw pointer is taken before std::move hands ownership to the storage session, which
        // keeps and frees the wrapper from then on.
        auto made = std::make_unique<TSessionComponentWrapper>(event.Session);
        sessionWrapper = made.get();
        event.Session->SetComponentWrapper(std::move(made));
    }
    wrappers.Session = sessionWrapper->Component();
    auto* databaseWrapper =
        dynamic_cast<TDatabaseComponentWrapper*>(event.Database->TriggerDatabase());
    if (databaseWrapper == nullptr) {
        auto made = std::make_unique<TDatabaseComponentWrapper>(wrappers.Session, event.Database);
        databaseWrapper = made.get();
        event.Database->SetTriggerDatabase(std::move(made));
    }
    wrappers.Database = databaseWrapper->Component();
    wrappers.Cursor = dynamic_cast<engine::cursor::TTableCursor*>(event.Cursor);
    if (wrappers.Cursor != nullptr) {
        // The record wrapper belongs to the cursor, so every event on the same cursor shows the
        // same TKESTRARecord. Its edit state therefore lasts from one event to the next.
        auto* record = dynamic_cast<TKESTRARecord*>(wrappers.Cursor->ComponentRecord());
        if (record == nullptr) {
            auto made = std::make_unique<TKESTRARecord>();
            record = made.get();
            wrappers.Cursor->SetComponentRecord(std::move(made));
        }
        wrappers.Record = record;
    }
    return wrappers;
}

// Shows the event's record (and the record before the change) in the record wrapper.
void BindRecord(const TEventWrappers& wrappers, const TRecordEvent& event) {
    // Points the record wrapper at the cursor's row, passing both the old data and the new data,
    // so handlers can read the record before the change.
    wrappers.Record->SetCurrentRecord(wrappers.Cursor, event.RecordNumber, true,
                                      event.OldRecordData, event.RecordData);
}

std::string TableNameOf(const TEventWrappers& wrappers) {
    // Yields an empty name without a cursor. The callers only get here once Record, and so Cursor,
    // is set.
    return wrappers.Cursor != nullptr ? Utf8(wrappers.Cursor->TableName().view()) : std::string();
}

// ---- Custom function results ----

template <typename T>
void PutValue(TCustomFunctionResult& result, T value, TFieldDataType& type, TFieldDataType as) {
    // The buffer is always 513 zero bytes, with the value copied to its start. Size is the value's
    // own size, e.g. 2 for the Boolean's std::uint16_t holding 1 or 0.
    result.Buffer.assign(kResultBufferSize, 0);
    std::memcpy(result.Buffer.data(), &value, sizeof value);
    result.Size = sizeof value;
    type = as;
}

void PutText(TCustomFunctionResult& result, const std::string& utf8, std::size_t minimum) {
    // The text is stored CP1252 with a terminating zero, and Size counts that zero. For example,
    // "abc" with minimum 513 gives a 513-byte buffer and Size 4; with minimum 0 it gives a 4-byte
    // buffer.
    const std::string text = platform::Utf8ToCp1252(utf8);
    result.Buffer.assign(std::max(text.size() + 1, minimum), 0);
    std::memcpy(result.Buffer.data(), text.data(), text.size());
    result.Size = static_cast<std::uint32_t>(text.size() + 1);
}

// The Variant as the engine's value: its buffer, size and type before the conversion.
TFieldDataType ResultFromVariant(const platform::Variant& value, TFieldDataType declared,
                                 TCustomFunctionResult& result) {
    // The result is reset first, so every early return leaves Size 0 and an empty buffer, and the
    // engine reads NULL.
    TFieldDataType type = TFieldDataType::None;
    result = {};
    if (value.IsEmpty() || value.IsNull()) return type;
    const platform::TVarType kind = value.VarType();
    if (declared == TFieldDataType::Blob) {
        // For a Blob result only a string gives bytes. The type stays None, so ConvertResult
        // leaves the text untouched. Any other kind of value is NULL.
        if (kind == platform::varString) PutText(result, value.AsString(), 0);
        return type;
    }
    switch (kind) {
        case platform::varSmallint:
        case platform::varByte:
            PutValue(result, value.AsSmallint(), type, TFieldDataType::SmallInt);
            break;
        case platform::varInteger:
            PutValue(result, value.AsInteger(), type, TFieldDataType::Integer);
            break;
        case platform::varSingle:
        case platform::varDouble:
            PutValue(result, value.AsDouble(), type, TFieldDataType::Float);
            break;
        case platform::varCurrency: {
            platform::TBcd bcd;
            // The currency goes to a BCD with precision 32 and scale 4. When that fails, the
            // result stays empty, i.e. NULL.
            if (!platform::CurrToBCD(value.AsCurrency(), bcd, 32, 4)) return type;
            PutValue(result, bcd, type, TFieldDataType::Bcd);
            break;
        }
        case platform::varDate: {
            platform::TTimeStamp stamp;
            if (!platform::TryDateTimeToTimeStamp(value.AsDateTime(), stamp)) return type;
            // The date is stored as the millisecond count of its timestamp. A date that has no
            // timestamp gives NULL.
            PutValue(result, platform::TimeStampToMSecs(stamp), type, TFieldDataType::Timestamp);
            break;
        }
        case platform::varBoolean:
            PutValue(result, static_cast<std::uint16_t>(value.AsBoolean() ? 1 : 0), type,
                     TFieldDataType::Boolean);
            break;
        case platform::varString:
            PutText(result, value.AsString(), kResultBufferSize);
            type = TFieldDataType::String;
            break;
        default:
            // Any other kind: no value.
            result.Buffer.assign(kResultBufferSize, 0);
            break;
    }
    return type;
}

// Converts the value in place to the declared type; a value that does not convert is NULL.
void ConvertResult(TFieldDataType from, TFieldDataType declared, TCustomFunctionResult& result) {
    // A None type means NULL or a Blob text; Size 0 means no value. Both are left as they are.
    if (from == TFieldDataType::None || result.Size == 0) return;
    if (result.Size > kResultBufferSize) {
        // A text longer than the value buffer stays as it is for a text result; read as any
        // other type its bytes would be taken for a value, so it is NULL.
        if (from != declared) result = {};
        return;
    }
    // The target size is the declared type's default field size. After a successful conversion
    // Size is derived again from that type.
    const std::size_t toSize =
        engine::storage::DefaultFieldSize(declared, engine::storage::TFieldSubType::None);
    if (!engine::storage::ConvertFieldValue(from, result.Size, result.Buffer, 4, toSize,
                                            declared)) {
        result = {};
        return;
    }
    if (declared == TFieldDataType::String) {
        const auto* begin = result.Buffer.data();
        // For a string, Size runs up to the first zero byte and includes it, matching PutText's
        // convention.
        const auto* end = std::find(begin, begin + result.Buffer.size(), std::uint8_t{0});
        result.Size = static_cast<std::uint32_t>(end - begin + 1);
    } else {
        result.Size = static_cast<std::uint32_t>(
            std::min(engine::storage::StoredValueSize(declared, toSize), result.Buffer.size()));
    }
}

}  // namespace

// ---- Installing the dispatchers ----

void TKESTRAEngine::InstallDispatchers() {
    // All three hooks are installed for good. They look at Functions and the trigger and error
    // fields on every call, so assigning those fields needs no reinstall.
    engine_->SetOnGetFunctions([this](engine::storage::TCustomFunctionList& list) {
        functions_->LoadFunctionList(list);
    });
    engine_->SetOnTrigger(
        [this](TTriggerKind kind, const TRecordEvent& event) { DoTrigger(kind, event); });
    engine_->SetOnRecordError([this](TRecordErrorKind kind, const TRecordEvent& event,
                                     const std::exception& error, TRecordErrorAction& action) {
        action = DoRecordError(kind, event, error);
    });
}

void TKESTRAEngine::SetFunctions(const TKESTRAFunctions& functions) {
    // Hands the registrations to the component's own TKESTRAFunctions through Assign. The engine
    // reads that object when it asks for the function list.
    functions_->Assign(&functions);
}

void TKESTRAEngine::SetOnCryptoInit(TCryptoInitEvent event) {
    onCryptoInit_ = std::move(event);
    // An empty routine installs an empty hook, which returns the storage engine to its built-in
    // operation. Otherwise the handler fills a default context, and that context is returned.
    if (!onCryptoInit_) return engine_->SetOnCryptoInit({});
    engine_->SetOnCryptoInit([this](const std::uint8_t* key, std::uint32_t keyLen) {
        engine::storage::TCipherContext context;
        onCryptoInit_(this, key, keyLen, context);
        return context;
    });
}

// The storage engine's block routine calling the event (nothing when it is cleared).
engine::storage::TCipherBlockHook TKESTRAEngine::BlockDispatcher(const TCipherBlockEvent& event) {
    if (!event) return {};
    // The hook keeps a reference to the event, not a copy. It must only be given a member field
    // such as onEncryptBlock_, which lives as long as the component; a temporary would leave the
    // hook dangling.
    return [this, &event](const engine::storage::TCipherContext& context, std::uint8_t* block) {
        event(this, context, block);
    };
}

void TKESTRAEngine::SetOnEncryptBlock(TCipherBlockEvent event) {
    onEncryptBlock_ = std::move(event);
    engine_->SetOnEncryptBlock(BlockDispatcher(onEncryptBlock_));
}

void TKESTRAEngine::SetOnDecryptBlock(TCipherBlockEvent event) {
    onDecryptBlock_ = std::move(event);
    engine_->SetOnDecryptBlock(BlockDispatcher(onDecryptBlock_));
}

void TKESTRAEngine::SetOnCryptoReset(TCryptoResetEvent event) {
    onCryptoReset_ = std::move(event);
    if (!onCryptoReset_) return engine_->SetOnCryptoReset({});
    engine_->SetOnCryptoReset(
        [this](const engine::storage::TCipherContext& context) { onCryptoReset_(this, context); });
}

void TKESTRAEngine::SetOnCompress(TCompressEvent event) {
    onCompress_ = std::move(event);
    if (!onCompress_) return engine_->SetOnCompress({});
    // The engine's std::size_t length is narrowed to std::uint32_t for the event. The handler's
    // output vector becomes the compressed data.
    engine_->SetOnCompress([this](const std::uint8_t* input, std::size_t length,
                                  std::uint8_t level) {
        std::vector<std::uint8_t> output;
        onCompress_(this, input, static_cast<std::uint32_t>(length), level, output);
        return output;
    });
}

void TKESTRAEngine::SetOnDecompress(TDecompressEvent event) {
    onDecompress_ = std::move(event);
    if (!onDecompress_) return engine_->SetOnDecompress({});
    // Works the same way as compression: the handler fills the output vector, which is returned to
    // the storage engine.
    engine_->SetOnDecompress([this](const std::uint8_t* input, std::size_t length) {
        std::vector<std::uint8_t> output;
        onDecompress_(this, input, static_cast<std::uint32_t>(length), output);
        return output;
    });
}

void TKESTRAEngine::SetOnTextIndexFilter(TTextIndexFilterEvent event) {
    onTextIndexFilter_ = std::move(event);
    if (!onTextIndexFilter_) return engine_->SetOnTextIndexFilter({});
    engine_->SetOnTextIndexFilter(
        [this](std::string_view table, std::string_view field, std::string& text) {
            // The text makes a round trip: it goes to UTF-8 for the handler and back to CP1252
            // into the engine's string. This happens even when the handler leaves it unchanged.
            std::string utf8 = Utf8(text);
            onTextIndexFilter_(this, Utf8(table), Utf8(field), utf8);
            text = platform::Utf8ToCp1252(utf8);
        });
}

void TKESTRAEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event) {
    onTextIndexTokenFilter_ = std::move(event);
    if (!onTextIndexTokenFilter_) return engine_->SetOnTextIndexTokenFilter({});
    engine_->SetOnTextIndexTokenFilter(
        [this](std::string_view table, std::string_view field, std::string_view token,
               bool& include) {
            // The handler writes the include flag straight into the engine's variable. The texts
            // are converted to UTF-8 first.
            onTextIndexTokenFilter_(this, Utf8(table), Utf8(field), Utf8(token), include);
        });
}

void TKESTRAEngine::SetOnCustomFunction(TCustomFunctionEvent event) {
    onCustomFunction_ = std::move(event);
    if (!onCustomFunction_) return engine_->SetOnCustomFunction({});
    engine_->SetOnCustomFunction([this](const TCustomFunctionCall& call,
                                        TCustomFunctionResult& result) {
        DoCustomFunction(call, result);
    });
}

// ---- Custom functions ----

void TKESTRAEngine::DoCustomFunction(const TCustomFunctionCall& call,
                                     TCustomFunctionResult& result) {
    // The result is cleared before anything else, so with no handler, or with an argument that has
    // no value, the function yields NULL.
    result = {};
    if (!onCustomFunction_) return;
    // The evaluator's argument descriptions as the parameter records of a statement.
    const auto* given = static_cast<const engine::expr::TCustomParamDescriptor*>(
        call.ParamDescriptors);
    std::vector<engine::storage::TFieldDescriptor> descriptors(call.ParamCount);
    std::size_t recordSize = 0;
    for (std::size_t i = 0; i < call.ParamCount; ++i) {
        const engine::expr::TCustomParamDescriptor& from = given[i];
        // An argument's bytes end one past Offset+Size; for example, offset 10 and size 4 give 15.
        // The parameter record spans the largest such end over all arguments.
        const std::size_t end = std::size_t{from.Offset} + from.Size + 1;
        // Offsets of the parameter record are 16-bit: arguments past them have no value.
        if (end > kMaxParamBufferSize) return;
        engine::storage::TFieldDescriptor& d = descriptors[i];
        d.Number = static_cast<std::int16_t>(from.Number);
        // strnlen is bounded by the name array, so a name that fills the array without a
        // terminating zero is still read correctly.
        d.Name.assign(std::string_view(from.Name, ::strnlen(from.Name, sizeof from.Name)));
        d.DataType = from.DataType;
        d.SubType = from.SubType;
        d.Size = static_cast<std::uint16_t>(from.Size);
        d.PhysicalSize = d.Size;
        d.Decimals = from.Scale;
        d.PhysicalDecimals = from.Scale;
        d.Offset = static_cast<std::uint16_t>(from.Offset);
        recordSize = std::max(recordSize, end);
    }
    TKESTRAParams params(this);
    params.LoadFromStatementParams(
        {descriptors, std::span<const std::uint8_t>(call.ParamRecord, recordSize)});
    platform::Variant value;
    onCustomFunction_(this, Utf8(call.FunctionName), params, value);
    const auto declared = static_cast<TFieldDataType>(call.ResultType);
    // The declared result type steers both steps. It decides whether a Blob takes only text, and
    // which type the value is converted to.
    ConvertResult(ResultFromVariant(value, declared, result), declared, result);
}

// ---- Triggers and record errors ----

void TKESTRAEngine::DoTrigger(TTriggerKind kind, const TRecordEvent& event) {
    // With no trigger assigned at all, no wrapper is made and the record's edit state is left
    // untouched, even in the after events.
    if (!BeforeInsertTrigger && !AfterInsertTrigger && !BeforeUpdateTrigger &&
        !AfterUpdateTrigger && !BeforeDeleteTrigger && !AfterDeleteTrigger) {
        return;
    }
    const TEventWrappers wrappers = WrappersOf(event);
    if (wrappers.Record == nullptr) return;
    const std::string tableName = TableNameOf(wrappers);
    try {
        // Before an update or a delete, the old record's blobs are opened for reading. This
        // happens whenever an update or delete trigger exists, so handlers can read the old blob
        // values.
        const bool openOld =
            (kind == TTriggerKind::BeforeUpdate && (BeforeUpdateTrigger || AfterUpdateTrigger)) ||
            (kind == TTriggerKind::BeforeDelete && (BeforeDeleteTrigger || AfterDeleteTrigger));
        if (openOld && event.OldRecordData != nullptr &&
            wrappers.Cursor->GetBlobFieldCount() > 0) {
            wrappers.Cursor->OpenRecordBlobsForRead(event.OldRecordData, true);
        }
        const TTriggerEvent* handler = nullptr;
        bool before = false;
        switch (kind) {
            case TTriggerKind::BeforeInsert: handler = &BeforeInsertTrigger; before = true; break;
            case TTriggerKind::AfterInsert: handler = &AfterInsertTrigger; break;
            case TTriggerKind::BeforeUpdate: handler = &BeforeUpdateTrigger; before = true; break;
            case TTriggerKind::AfterUpdate: handler = &AfterUpdateTrigger; break;
            case TTriggerKind::BeforeDelete: handler = &BeforeDeleteTrigger; before = true; break;
            case TTriggerKind::AfterDelete: handler = &AfterDeleteTrigger; break;
        }
        // A before event binds the record and starts an edit only when none is under way. A
        // handler's changes then go into the record the engine writes. If the handler throws, the
        // edit is ended before the exception moves on.
        if (before) {
            if (*handler) {
                if (!wrappers.Record->IsEditing()) {
                    BindRecord(wrappers, event);
                    wrappers.Record->Edit();
                }
                try {
                    (*handler)(this, wrappers.Session, wrappers.Database, tableName,
                               wrappers.Record);
                } catch (...) {
                    wrappers.Record->EndEdit();
                    throw;
                }
            }
        } else {
            // An after event ends any edit left by the before event, even when no after handler is
            // assigned. It then binds the record again, so the handler sees the stored row.
            wrappers.Record->EndEdit();
            if (*handler) {
                BindRecord(wrappers, event);
                (*handler)(this, wrappers.Session, wrappers.Database, tableName, wrappers.Record);
            }
        }
    } catch (const engine::storage::EKESTRAEngineError&) {
        // Engine errors pass through as they are. Other std::exception errors become the trigger
        // error below.
        throw;
    } catch (const std::exception& error) {
        // The message is converted to CP1252 first and then cut to 255 bytes. The table name and
        // the folder's name go into the error with it.
        std::string message = platform::Utf8ToCp1252(error.what());
        if (message.size() > kMaxTriggerMessage) message.resize(kMaxTriggerMessage);
        const std::string table = platform::Utf8ToCp1252(tableName);
        engine_->RaiseError(engine::storage::KESTRA_TRIGGERERROR,
                            {.Database = event.Database->Name().view(),
                             .Table = table,
                             .Message = message});
    }
}

TRecordErrorAction TKESTRAEngine::DoRecordError(TRecordErrorKind kind, const TRecordEvent& event,
                                                const std::exception& error) {
    // daFail is the answer whenever no handler runs. This covers no error handler assigned and no
    // table cursor behind the event.
    TRecordErrorAction action = TRecordErrorAction::daFail;
    if (!OnInsertError && !OnUpdateError && !OnDeleteError) return action;
    const TEventWrappers wrappers = WrappersOf(event);
    if (wrappers.Record == nullptr) return action;
    // Any kind other than Insert or Update is taken as a delete.
    const TErrorEvent& handler = kind == TRecordErrorKind::Insert   ? OnInsertError
                                 : kind == TRecordErrorKind::Update ? OnUpdateError
                                                                    : OnDeleteError;
    if (handler) {
        if (!wrappers.Record->IsEditing()) {
            BindRecord(wrappers, event);
            wrappers.Record->Edit();
        }
        try {
            handler(this, wrappers.Session, wrappers.Database, TableNameOf(wrappers),
                    wrappers.Record, error, action);
        } catch (...) {
            wrappers.Record->EndEdit();
            throw;
        }
    }
    // On daRetry the record stays in edit state, so the handler's changes are kept for the retried
    // write, and the next error does not bind the record again. Every other action ends the edit.
    if (action != TRecordErrorAction::daRetry) wrappers.Record->EndEdit();
    return action;
}

}  // namespace engine::components
