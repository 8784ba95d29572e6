/*
 * Keeps a list of named statement parameters and moves their values to and from a flat engine
 * record. Each parameter holds a field type, a Variant value and null and bound flags, but it
 * reads and writes them through Ref(): the first item in the list with the same name, compared
 * without case, so repeated names share one state. ParseSQL reads one statement, turns each
 * ":name" into "?" and can create the parameters. BuildStatementParams writes each parameter as a
 * presence byte plus its value, with a descriptor beside it, and LoadFromStatementParams reads
 * such a record back. Text goes to the engine as CP1252 and comes back as UTF-8.
 */
#include "engine/components/KESTRAParams.h"

#include <cstring>

#include "engine/storage/SqlText.h"
#include "engine/storage/Support.h"
#include "platform/core/Cp1252.h"
#include "platform/data/DataTypes.h"

namespace engine::components {

using platform::Variant;
using platform::data::FormatMessage;
using platform::data::TFieldType;
using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;

namespace {

// A BLOB's value in the parameter record: its 32-bit length, then the address of its bytes.
constexpr std::size_t kBlobEntrySize = sizeof(std::uint32_t) + sizeof(const void*);
// Precision and decimal places for packing a currency value into a BCD; the decimals also go into
// the descriptor of each BCD parameter.
constexpr std::uint8_t kBcdPrecision = 32;
constexpr std::uint8_t kBcdDecimals = 4;

// Writes the raw bytes of value; memcpy lets dest sit at any offset in the record, such as offset
// + 1 behind a presence byte. The argument type decides the width: an int16_t writes 2 bytes.
template <typename T>
void Put(std::uint8_t* dest, T value) {
    std::memcpy(dest, &value, sizeof value);
}

// Reads sizeof(T) bytes from any address, unaligned or not, as the counterpart of Put.
template <typename T>
T Get(const std::uint8_t* source) {
    T value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

// Text types that SentAsMemo may send as a memo when they are too long; ftGuid is not among them,
// so a GUID is always sent inline.
bool IsTextType(TFieldType type) {
    return type == TFieldType::ftString || type == TFieldType::ftFixedChar ||
           type == TFieldType::ftWideString;
}

// The BLOB types whose bytes are text and are converted between UTF-8 and CP1252; other BLOB types
// keep their bytes unchanged.
bool IsMemoType(TFieldType type) {
    return type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TKESTRAParam

TKESTRAParam& TKESTRAParam::Ref() const {
    // Resolves and caches the item that holds the state: the first item in the owning list whose
    // name matches, or this item when it is unnamed, outside a TKESTRAParams or itself the first
    // match. With ":id" twice in a statement, the second item's Ref() is the first, so setting
    // either one sets both. The cache stays until TKESTRAParams::Update resets ref_.
    if (ref_ == nullptr) {
        auto* list = dynamic_cast<TKESTRAParams*>(Collection());
        TKESTRAParam* first = (list != nullptr && !name_.empty()) ? list->FindParam(name_) : nullptr;
        ref_ = first != nullptr ? first : const_cast<TKESTRAParam*>(this);
    }
    return *ref_;
}

void TKESTRAParam::SetName(const std::string& name) {
    // An unchanged name returns early, so no change notification goes out.
    if (name == name_) return;
    name_ = name;
    Changed(false);
}

// An unnamed parameter falls back to the collection item's default display name.
std::string TKESTRAParam::GetDisplayName() const {
    return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

TFieldType TKESTRAParam::DataType() const {
    return Ref().dataType_;
}

void TKESTRAParam::SetDataType(TFieldType type) {
    // Works on the reference, so every item with the same name takes the new type and loses its
    // value; bound_ keeps its state.
    TKESTRAParam& ref = Ref();
    ref.dataType_ = type;
    // A change of type at run time always discards the value.
    ref.Clear();
}

Variant TKESTRAParam::Value() const {
    return Ref().value_;
}

// An empty Variant marks the parameter unbound and null. A Variant holding null counts as bound
// but null. A type is inferred only while the type is ftUnknown: for example varByte gives
// ftSmallint and varCurrency gives ftBCD, not ftCurrency. Kinds not listed leave ftUnknown in
// place. The value is stored as given, without conversion to the type.
void TKESTRAParam::SetValue(const Variant& value) {
    TKESTRAParam& ref = Ref();
    ref.bound_ = !value.IsEmpty();
    ref.null_ = value.IsEmpty() || value.IsNull();
    if (ref.dataType_ == TFieldType::ftUnknown) {
        switch (value.VarType()) {
            case platform::varSmallint:
            case platform::varByte:
                ref.dataType_ = TFieldType::ftSmallint;
                break;
            case platform::varInteger:
            case platform::varLongWord:
                ref.dataType_ = TFieldType::ftInteger;
                break;
            case platform::varSingle:
            case platform::varDouble:
                ref.dataType_ = TFieldType::ftFloat;
                break;
            case platform::varCurrency:
                ref.dataType_ = TFieldType::ftBCD;
                break;
            case platform::varDate:
                ref.dataType_ = TFieldType::ftDateTime;
                break;
            case platform::varString:
                ref.dataType_ = TFieldType::ftString;
                break;
            case platform::varBoolean:
                ref.dataType_ = TFieldType::ftBoolean;
                break;
            case platform::varWord:
                ref.dataType_ = TFieldType::ftWord;
                break;
            case platform::varInt64:
                ref.dataType_ = TFieldType::ftLargeint;
                break;
            default:
                break;
        }
    }
    ref.value_ = value;
}

bool TKESTRAParam::IsNull() const {
    const TKESTRAParam& ref = Ref();
    // Null by any of three routes: the flag, an empty value or a value holding null.
    return ref.null_ || ref.value_.IsEmpty() || ref.value_.IsNull();
}

// Drops the value and sets null on the reference but keeps the type and the bound flag.
void TKESTRAParam::Clear() {
    TKESTRAParam& ref = Ref();
    ref.null_ = true;
    ref.value_ = Variant();
}

void TKESTRAParam::SetTypedValue(TFieldType type, const Variant& value) {
    // Setting the type first means SetValue never infers one, because the type is no longer
    // ftUnknown.
    Ref().dataType_ = type;
    SetValue(value);
}

// Each typed setter replaces any earlier type: SetAsInteger on an ftString parameter makes it
// ftInteger.
void TKESTRAParam::SetAsString(std::string_view value) {
    SetTypedValue(TFieldType::ftString, Variant(value));
}
void TKESTRAParam::SetAsInteger(std::int32_t value) {
    SetTypedValue(TFieldType::ftInteger, Variant(value));
}
void TKESTRAParam::SetAsSmallInt(std::int32_t value) {
    SetTypedValue(TFieldType::ftSmallint, Variant(value));
}
void TKESTRAParam::SetAsWord(std::int32_t value) {
    SetTypedValue(TFieldType::ftWord, Variant(value));
}
void TKESTRAParam::SetAsLargeInt(std::int64_t value) {
    SetTypedValue(TFieldType::ftLargeint, Variant(value));
}
void TKESTRAParam::SetAsBoolean(bool value) {
    SetTypedValue(TFieldType::ftBoolean, Variant(value));
}
void TKESTRAParam::SetAsFloat(double value) {
    SetTypedValue(TFieldType::ftFloat, Variant(value));
}
void TKESTRAParam::SetAsCurrency(platform::Currency value) {
    SetTypedValue(TFieldType::ftCurrency, Variant(value));
}
void TKESTRAParam::SetAsBCD(platform::Currency value) {
    SetTypedValue(TFieldType::ftBCD, Variant(value));
}
// Date, time and date-time values go in as date Variants through FromDate; only the recorded type
// tells them apart.
void TKESTRAParam::SetAsDate(platform::TDateTime value) {
    SetTypedValue(TFieldType::ftDate, Variant::FromDate(value));
}
void TKESTRAParam::SetAsTime(platform::TDateTime value) {
    SetTypedValue(TFieldType::ftTime, Variant::FromDate(value));
}
void TKESTRAParam::SetAsDateTime(platform::TDateTime value) {
    SetTypedValue(TFieldType::ftDateTime, Variant::FromDate(value));
}
void TKESTRAParam::SetAsMemo(std::string_view value) {
    SetTypedValue(TFieldType::ftMemo, Variant(value));
}
void TKESTRAParam::SetAsBlob(std::string_view bytes) {
    SetTypedValue(TFieldType::ftBlob, Variant(bytes));
}

std::string TKESTRAParam::AsString() const {
    // A null parameter gives an empty string. A Boolean uses the library's true and false texts
    // rather than the Variant's own conversion.
    if (IsNull()) return {};
    if (DataType() == TFieldType::ftBoolean) {
        return std::string(Ref().value_.AsBoolean() ? platform::data::messages::kTextTrue
                                                    : platform::data::messages::kTextFalse);
    }
    return Ref().value_.AsString();
}

std::int32_t TKESTRAParam::AsInteger() const {
    // Like the other getters, a null parameter gives zero or false rather than converting an empty
    // Variant.
    return IsNull() ? 0 : Ref().value_.AsInteger();
}

std::int64_t TKESTRAParam::AsLargeInt() const {
    return IsNull() ? 0 : Ref().value_.AsInt64();
}

double TKESTRAParam::AsFloat() const {
    return IsNull() ? 0 : Ref().value_.AsDouble();
}

platform::Currency TKESTRAParam::AsCurrency() const {
    return IsNull() ? platform::Currency() : Ref().value_.AsCurrency();
}

bool TKESTRAParam::AsBoolean() const {
    return !IsNull() && Ref().value_.AsBoolean();
}

platform::TDateTime TKESTRAParam::AsDateTime() const {
    return IsNull() ? 0 : Ref().value_.AsDateTime();
}

// Compares the resolved values: first their Variant kinds, then their contents unless both are
// empty. Names are compared exactly here, with case, while FindParam ignores case.
bool TKESTRAParam::IsEqual(const TKESTRAParam& other) const {
    const Variant mine = Value();
    const Variant theirs = other.Value();
    if (mine.VarType() != theirs.VarType()) return false;
    if (!mine.IsEmpty() && !mine.Identical(theirs)) return false;
    return name_ == other.name_ && DataType() == other.DataType() &&
           IsNull() == other.IsNull() && Bound() == other.Bound();
}

void TKESTRAParam::Assign(const platform::TPersistent* source) {
    if (const auto* param = dynamic_cast<const TKESTRAParam*>(source)) {
        // The name first, so that the value lands on the reference of the new name.
        SetName(param->Name());
        TKESTRAParam& ref = Ref();
        ref.dataType_ = param->DataType();
        // A null source clears the reference, so a null Variant never lands in value_; the
        // source's bound flag is copied in both cases.
        if (param->IsNull()) {
            ref.Clear();
        } else {
            ref.value_ = param->Value();
            ref.null_ = false;
        }
        ref.bound_ = param->Bound();
        return;
    }
    // Fields go through AssignField, which takes the field's type, value and name. Any other
    // source goes to the collection item's own Assign.
    if (const auto* field = dynamic_cast<const platform::data::TField*>(source)) {
        AssignField(*field);
        return;
    }
    TCollectionItem::Assign(source);
}

void TKESTRAParam::AssignLines(const platform::TStringList& lines) {
    // The lines are joined into one text, and the parameter becomes ftMemo.
    SetAsMemo(lines.Text());
}

void TKESTRAParam::AssignTo(platform::TPersistent* dest) const {
    if (auto* field = dynamic_cast<platform::data::TField*>(dest)) {
        // A null parameter clears the field instead of writing an empty Variant into it.
        if (IsNull()) {
            field->Clear();
        } else {
            field->SetValue(Value());
        }
        return;
    }
    TCollectionItem::AssignTo(dest);
}

void TKESTRAParam::AssignField(const platform::data::TField& field) {
    // The type and value are stored through the reference of the current name; the field's name is
    // taken only afterwards.
    AssignFieldValue(field, field.Value());
    SetName(field.FieldName());
}

void TKESTRAParam::AssignFieldValue(const platform::data::TField& field, const Variant& value) {
    TFieldType type = field.DataType();
    // A memo field larger than kMaxTextParamLength is typed as ftString; SentAsMemo then decides
    // at send time, from the actual text, whether it goes as a memo.
    if (type == TFieldType::ftMemo && field.Size() > static_cast<int>(kMaxTextParamLength)) {
        type = TFieldType::ftString;
    }
    // SetDataType clears the old value before the new one is set. The parameter is marked bound
    // even when the field is null.
    SetDataType(type);
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
    } else {
        SetValue(value);
    }
    Ref().bound_ = true;
}

bool TKESTRAParam::SentAsMemo() const {
    // The CP1252 byte length decides, not the UTF-8 length: a text one byte over
    // kMaxTextParamLength after conversion goes as a memo.
    if (!IsTextType(DataType()) || IsNull()) return false;
    // The engine counts CP1252 characters, one byte each.
    return platform::Utf8ToCp1252(Value().AsString()).size() > kMaxTextParamLength;
}

// The order matters: an over-long text becomes a BLOB with the memo subtype before its own text
// type is looked at. Other BLOB types keep the subtype that FieldTypeToEngine gives but always
// report the BLOB data type.
TEngineFieldType TKESTRAParam::GetEngineType() const {
    const TFieldType type = DataType();
    if (SentAsMemo()) {
        return {static_cast<std::uint8_t>(TFieldDataType::Blob),
                static_cast<std::uint8_t>(TFieldSubType::Memo)};
    }
    if (platform::data::IsBlobType(type)) {
        return {static_cast<std::uint8_t>(TFieldDataType::Blob), FieldTypeToEngine(type).SubType};
    }
    return FieldTypeToEngine(type);
}

// Returns the byte count of the value's slot, without the presence byte. Texts count their CP1252
// bytes plus a terminating zero, so "abc" needs 4 and a null text needs 1. Byte arrays take their
// high bound plus one, and 0 when the value is not an array. Any other type raises through
// RaiseTypeError.
std::size_t TKESTRAParam::GetEngineSize() const {
    const TFieldType type = DataType();
    if (SentAsMemo() || platform::data::IsBlobType(type)) return kBlobEntrySize;
    switch (type) {
        case TFieldType::ftSmallint:
        case TFieldType::ftWord:
        case TFieldType::ftBoolean:
            return 2;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
            return 4;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftDateTime:
        case TFieldType::ftLargeint:
            return 8;
        case TFieldType::ftBCD:
            return sizeof(platform::TBcd);
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes: {
            const Variant value = Value();
            return value.IsArray() ? static_cast<std::size_t>(value.ArrayHighBound() + 1) : 0;
        }
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid:
            return (IsNull() ? 0 : platform::Utf8ToCp1252(Value().AsString()).size()) + 1;
        default:
            RaiseTypeError(type);
    }
}

void TKESTRAParam::RaiseTypeError(TFieldType type) const {
    // ftUnknown gets its own message; every other unhandled type gets the unsupported-type
    // message, with the parameter's name in either.
    const std::string message = FormatMessage(type == TFieldType::ftUnknown
                                                  ? messages::kUnknownFieldType
                                                  : messages::kUnsupportedFieldType,
                                              name_);
    // Inside a list the error is raised through the list's Error, which passes the owning
    // component to DatabaseError.
    if (auto* list = dynamic_cast<TKESTRAParams*>(Collection())) list->Error(message);
    platform::DatabaseError(message);
}

// dest must have room for GetEngineSize() bytes. BLOBs and over-long texts store only a length and
// a pointer into a copy. That copy is kept in blobs, so the record stays usable only while blobs
// lives.
void TKESTRAParam::GetEngineData(std::uint8_t* dest,
                                 std::vector<std::unique_ptr<std::string>>& blobs) const {
    const std::size_t size = GetEngineSize();
    // Zeroing first leaves a null value as all zero bytes and gives texts their terminating zero.
    std::memset(dest, 0, size);
    if (IsNull()) return;
    const TFieldType type = DataType();
    const Variant value = Value();
    if (SentAsMemo() || platform::data::IsBlobType(type)) {
        // Texts reach the engine in CP1252; other BLOBs carry their bytes as they are.
        auto copy = std::make_unique<std::string>(
            SentAsMemo() || IsMemoType(type) ? platform::Utf8ToCp1252(value.AsString())
                                             : value.AsString());
        // The length field is 32 bits wide, so a longer BLOB is refused rather than cut.
        if (copy->size() > UINT32_MAX) {
            platform::DatabaseError(FormatMessage(messages::kParameterDoesNotFit, name_));
        }
        Put(dest, static_cast<std::uint32_t>(copy->size()));
        Put(dest + sizeof(std::uint32_t), static_cast<const void*>(copy->data()));
        blobs.push_back(std::move(copy));
        return;
    }
    // Widths match GetEngineSize: 2 bytes for small integers and Booleans, 4 for integers and the
    // timestamp's date or time part, 8 for doubles, int64 and date-time milliseconds.
    switch (type) {
        case TFieldType::ftSmallint:
            Put(dest, value.AsSmallint());
            break;
        case TFieldType::ftWord:
            Put(dest, value.AsWord());
            break;
        case TFieldType::ftBoolean:
            Put(dest, static_cast<std::int16_t>(value.AsBoolean() ? 1 : 0));
            break;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
            Put(dest, value.AsInteger());
            break;
        case TFieldType::ftDate:
            Put(dest, platform::DateTimeToTimeStamp(value.AsDateTime()).Date);
            break;
        case TFieldType::ftTime:
            Put(dest, platform::DateTimeToTimeStamp(value.AsDateTime()).Time);
            break;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
            Put(dest, value.AsDouble());
            break;
        case TFieldType::ftDateTime:
            Put(dest,
                platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(value.AsDateTime())));
            break;
        case TFieldType::ftLargeint:
            Put(dest, value.AsInt64());
            break;
        case TFieldType::ftBCD: {
            platform::TBcd bcd;
            // A currency value that cannot be packed with this precision and these decimals raises
            // a "does not fit" error.
            if (!platform::CurrToBCD(value.AsCurrency(), bcd, kBcdPrecision, kBcdDecimals)) {
                platform::DatabaseError(FormatMessage(messages::kParameterDoesNotFit, name_));
            }
            std::memcpy(dest, &bcd, sizeof bcd);
            break;
        }
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            // Copies exactly size items, the array's high bound plus one, each narrowed to a byte.
            for (std::size_t i = 0; i < size; ++i) {
                dest[i] = value.ArrayItem(static_cast<int>(i)).AsByte();
            }
            break;
        // GetEngineSize counted the same CP1252 conversion plus one, so the text always fits with
        // a zero after it.
        default: {
            // The text types: CP1252 and a zero byte (the buffer is zeroed above).
            const std::string text = platform::Utf8ToCp1252(value.AsString());
            std::memcpy(dest, text.data(), text.size());
            break;
        }
    }
}

// For Bytes and VarBytes the subtype is ignored and only the base type is mapped.
void TKESTRAParam::SetDataTypeFromEngine(std::uint8_t dataType, std::uint8_t subType) {
    // The fixed, wide and GUID subtypes mean a text type only for strings.
    const bool bytes = dataType == static_cast<std::uint8_t>(TFieldDataType::Bytes) ||
                       dataType == static_cast<std::uint8_t>(TFieldDataType::VarBytes);
    Ref().dataType_ = bytes ? BaseFieldType(dataType) : EngineToFieldType(dataType, subType);
}

// Reads size bytes in the layout GetEngineData writes, dispatching on the type already set,
// normally by SetDataTypeFromEngine. need() raises when the slot is too short for the type. Values
// that cannot be converted do different things: a currency that does not fit becomes zero, while a
// date that cannot be converted leaves the parameter null with its type kept.
void TKESTRAParam::SetEngineData(const std::uint8_t* data, std::size_t size) {
    TKESTRAParam& ref = Ref();
    const TFieldType type = ref.dataType_;
    // Sets the type on the reference and then the value through SetValue, which resolves to the
    // same reference.
    auto setTyped = [this, &ref](TFieldType as, const Variant& value) {
        ref.dataType_ = as;
        SetValue(value);
    };
    auto need = [&](std::size_t bytes) {
        if (size < bytes) {
            platform::DatabaseError(FormatMessage(messages::kParameterDoesNotFit, name_));
        }
    };
    auto dateOrNull = [&](TFieldType as, const platform::TTimeStamp& stamp) {
        platform::TDateTime when = 0;
        if (platform::TryTimeStampToDateTime(stamp, when)) {
            setTyped(as, Variant::FromDate(when));
        } else {
            ref.dataType_ = as;
            Clear();
        }
    };
    switch (type) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid: {
            const char* text = reinterpret_cast<const char*>(data);
            // The text ends at the first zero byte or at size, whichever comes first; every text
            // type comes back as ftString, in UTF-8.
            const std::size_t length = size == 0 ? 0 : strnlen(text, size);
            setTyped(TFieldType::ftString,
                     Variant(platform::Cp1252ToUtf8(std::string_view(text, length))));
            break;
        }
        case TFieldType::ftSmallint:
            need(2);
            setTyped(type, Variant(Get<std::int16_t>(data)));
            break;
        case TFieldType::ftWord:
            need(2);
            setTyped(type, Variant(Get<std::uint16_t>(data)));
            break;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
            need(4);
            // An auto-increment value comes back as a plain ftInteger.
            setTyped(TFieldType::ftInteger, Variant(Get<std::int32_t>(data)));
            break;
        case TFieldType::ftLargeint:
            need(8);
            setTyped(type, Variant(Get<std::int64_t>(data)));
            break;
        case TFieldType::ftBoolean:
            need(2);
            setTyped(type, Variant(Get<std::int16_t>(data) != 0));
            break;
        case TFieldType::ftFloat:
            need(8);
            setTyped(type, Variant(Get<double>(data)));
            break;
        case TFieldType::ftCurrency: {
            need(8);
            platform::Currency money;
            if (!platform::TryDoubleToCurrency(Get<double>(data), money)) money = {};
            setTyped(type, Variant(money));
            break;
        }
        case TFieldType::ftBCD: {
            need(sizeof(platform::TBcd));
            platform::TBcd bcd;
            std::memcpy(&bcd, data, sizeof bcd);
            platform::Currency money;
            if (!platform::BCDToCurr(bcd, money)) money = {};
            setTyped(type, Variant(money));
            break;
        }
        case TFieldType::ftDate:
            need(4);
            dateOrNull(type, {Get<std::int32_t>(data), 0});
            break;
        case TFieldType::ftTime:
            need(4);
            // A time has no date, so the timestamp gets DateDelta as its date part, which lets the
            // conversion to a date-time succeed.
            dateOrNull(type, {platform::DateDelta, Get<std::int32_t>(data)});
            break;
        case TFieldType::ftDateTime: {
            need(8);
            platform::TTimeStamp stamp;
            if (platform::TryMSecsToTimeStamp(Get<double>(data), stamp)) {
                dateOrNull(type, stamp);
            } else {
                // Milliseconds that do not form a timestamp leave the parameter null and keep
                // ftDateTime as its type.
                Clear();
            }
            break;
        }
        default:
            if (platform::data::IsBlobType(type)) {
                need(kBlobEntrySize);
                const auto length = Get<std::uint32_t>(data);
                const auto* bytes = Get<const char*>(data + sizeof(std::uint32_t));
                // A null pointer is accepted only with a zero length, which gives an empty value.
                if (bytes == nullptr && length > 0) {
                    platform::DatabaseError(
                        FormatMessage(messages::kParameterDoesNotFit, name_));
                }
                const std::string_view content(bytes, bytes == nullptr ? 0 : length);
                // Memo bytes are converted from CP1252 to UTF-8; every other BLOB type comes back
                // as ftBlob with its raw bytes.
                if (IsMemoType(type)) {
                    setTyped(type, Variant(platform::Cp1252ToUtf8(content)));
                } else {
                    setTyped(TFieldType::ftBlob, Variant(content));
                }
                break;
            }
            RaiseTypeError(type);
    }
}

// ---------------------------------------------------------------------------------------------
// TKESTRAParams

TKESTRAParams::TKESTRAParams(platform::TPersistent* owner)
    : TCollection(owner, TCollection::ItemClass<TKESTRAParam>()) {}

void TKESTRAParams::Update(platform::TCollectionItem* item) {
    // Names or members changed: every item looks its reference up again.
    for (int i = 0; i < Count(); ++i) static_cast<TKESTRAParam*>(Items(i))->ref_ = nullptr;
    TCollection::Update(item);
}

void TKESTRAParams::Error(std::string message) const {
    // The owner is passed only when it is a TComponent; otherwise the cast passes null.
    platform::DatabaseError(std::move(message), dynamic_cast<platform::TComponent*>(GetOwner()));
}

TKESTRAParam* TKESTRAParams::GetItem(int index) const {
    // Returns the reference, not necessarily the item at the index: with two ":id" items,
    // GetItem(1) returns item 0.
    return &static_cast<TKESTRAParam*>(Items(index))->Ref();
}

TKESTRAParam& TKESTRAParams::AddParam(const std::string& name) {
    // Add() creates a TKESTRAParam, the item class given in the constructor.
    auto* param = static_cast<TKESTRAParam*>(Add());
    param->SetName(name);
    return *param;
}

// Returns the first item whose name matches without case, taken from the raw items so that Ref()
// can use it.
TKESTRAParam* TKESTRAParams::FindParam(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        auto* param = static_cast<TKESTRAParam*>(Items(i));
        if (platform::SameText(param->Name(), name)) return param;
    }
    return nullptr;
}

TKESTRAParam& TKESTRAParams::ParamByName(std::string_view name) const {
    TKESTRAParam* param = FindParam(name);
    // A missing name raises through Error, with the owner attached.
    if (param == nullptr) Error(FormatMessage(messages::kParamNotFound, name));
    return *param;
}

// Copies by name: source parameters with no match here are skipped, and each source goes to the
// first matching target.
void TKESTRAParams::AssignValues(const TKESTRAParams& other) {
    for (int i = 0; i < other.Count(); ++i) {
        const auto* source = static_cast<const TKESTRAParam*>(other.Items(i));
        if (TKESTRAParam* target = FindParam(source->Name())) target->Assign(source);
    }
}

// Compares in order: the same parameters in a different order are not equal.
bool TKESTRAParams::IsEqual(const TKESTRAParams& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        if (!static_cast<const TKESTRAParam*>(Items(i))
                 ->IsEqual(*static_cast<const TKESTRAParam*>(other.Items(i)))) {
            return false;
        }
    }
    return true;
}

void TKESTRAParams::AssignTo(platform::TPersistent* dest) const {
    // A list target copies this list through its own Assign; anything else goes to the
    // collection's AssignTo.
    if (auto* params = dynamic_cast<TKESTRAParams*>(dest)) {
        params->Assign(this);
        return;
    }
    TCollection::AssignTo(dest);
}

// ---------------------------------------------------------------------------------------------
// Reading one statement

namespace {

// Copies characters of one statement and keeps the line count: a line feed, a carriage return,
// or a carriage return followed by a line feed is one line break, wherever it stands.
class TStatementReader {
  public:
    // lineStart_ starts at 0, but SinceLineStart is used only after a line break has set it.
    TStatementReader(std::string_view sql, std::size_t at) : sql_(sql), i_(at), start_(at) {}

    bool AtEnd() const { return i_ >= sql_.size(); }
    char Peek(std::size_t ahead = 0) const {
        return i_ + ahead < sql_.size() ? sql_[i_ + ahead] : '\0';
    }
    std::size_t Index() const { return i_; }
    std::int32_t LineBreaks() const { return lineBreaks_; }
    // Characters since the last line break, or since the statement began when it has none.
    std::size_t SinceLineStart() const { return i_ - lineStart_; }
    bool SawLineBreak() const { return lineBreaks_ > 0; }
    std::size_t SinceStart() const { return i_ - start_; }

    // A carriage return counts only when no line feed follows, so "\r\n" is counted once, at the
    // line feed, and the line then starts after it.
    void Copy(std::string& out) {
        const char c = sql_[i_++];
        out += c;
        if (c == '\n' || (c == '\r' && Peek() != '\n')) {
            ++lineBreaks_;
            lineStart_ = i_;
        }
    }
    void Skip() { ++i_; }

    // Blanks (every character below 33) and comments ("--" to the end of the line, "/*" to
    // "*/" or the end of the text).
    void CopyBlanksAndComments(std::string& out) {
        // A "--" comment stops before its line break, so the next pass copies that break as a
        // blank and counts the line.
        while (!AtEnd()) {
            const auto c = static_cast<unsigned char>(Peek());
            if (c < 33) {
                Copy(out);
            } else if (c == '-' && Peek(1) == '-') {
                while (!AtEnd() && Peek() != '\r' && Peek() != '\n') Copy(out);
            } else if (c == '/' && Peek(1) == '*') {
                Copy(out);
                Copy(out);
                while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Copy(out);
                if (!AtEnd()) {
                    Copy(out);
                    Copy(out);
                }
            } else {
                return;
            }
        }
    }

    // A quoted text with its quotes; a doubled quote inside does not end it.
    void CopyQuoted(std::string& out) {
        // Works for both quote characters. In 'it''s' the first inner quote is copied, and because
        // the next character is also a quote the loop copies it and goes on; the text ends at the
        // last quote. An unclosed quote runs to the end of the text.
        const char quote = Peek();
        Copy(out);
        while (!AtEnd()) {
            if (Peek() == quote) {
                Copy(out);
                if (Peek() != quote) return;
            }
            Copy(out);
        }
    }

    // "[" up to and including "]".
    void CopyBracketed(std::string& out) {
        // The opening "[" is copied on the first pass, since it is not "]".
        while (!AtEnd()) {
            const bool closing = Peek() == ']';
            Copy(out);
            if (closing) return;
        }
    }

    // The name after a parameter's colon: a quoted name, a name in brackets or a run of
    // identifier characters.
    std::string ReadParamName() {
        // Characters of a quoted or bracketed name go through Copy into a scratch string, so line
        // breaks inside the name still count, though nothing reaches the output. Within quotes a
        // doubled quote gives one quote in the name.
        std::string name;
        std::string ignored;
        if (Peek() == '"') {
            Skip();
            while (!AtEnd()) {
                if (Peek() == '"') {
                    Skip();
                    if (Peek() != '"') return name;
                }
                name += Peek();
                Copy(ignored);
            }
        } else if (Peek() == '[') {
            Skip();
            while (!AtEnd() && Peek() != ']') {
                name += Peek();
                Copy(ignored);
            }
            if (!AtEnd()) Skip();
        } else {
            while (!AtEnd()) {
                const auto c = static_cast<unsigned char>(Peek());
                if (!engine::storage::IsIdentChar(c) && !engine::storage::IsExtraIdentChar(c)) {
                    break;
                }
                name += Peek();
                Skip();
            }
        }
        return name;
    }

  private:
    std::string_view sql_;
    std::size_t i_;
    std::size_t start_;
    std::size_t lineStart_ = 0;
    std::int32_t lineBreaks_ = 0;
};

}  // namespace

// Starts at the 1-based at.Position and stops after the first ";" that is outside quotes, brackets
// and comments. The ";" itself is dropped, while the blanks and comments after it are copied, so
// the next call begins at the next statement. Each parameter marker becomes "?". With create set
// the list is rebuilt, and repeated names each get an item.
void TKESTRAParams::ParseSQL(std::string_view sql, TSqlPosition& at, bool create,
                             std::string& converted) {
    if (create) Clear();
    at.StatementLine = at.Line;
    at.StatementColumn = at.Column;
    const std::size_t begin = at.Position > 0 ? static_cast<std::size_t>(at.Position) - 1 : 0;
    TStatementReader reader(sql, begin);
    std::string out;
    while (!reader.AtEnd()) {
        reader.CopyBlanksAndComments(out);
        if (reader.AtEnd()) break;
        const char c = reader.Peek();
        if (c == '\'' || c == '"') {
            reader.CopyQuoted(out);
        } else if (c == '[') {
            reader.CopyBracketed(out);
        } else if (c == ':') {
            reader.Skip();
            const std::string name = reader.ReadParamName();
            // The statement text is taken as CP1252, so names are converted to UTF-8 before they
            // become parameter names.
            if (create && !name.empty()) AddParam(platform::Cp1252ToUtf8(name));
            out += '?';
        } else if (c == ';') {
            reader.Skip();
            reader.CopyBlanksAndComments(out);
            break;
        } else {
            reader.Copy(out);
        }
    }
    converted = std::move(out);
    // Position stays 1-based. For "a;\nb" starting at Position 1, the reader copies "a", skips
    // ";", copies "\n" and stops at index 3. That gives Position 4 at "b", Line + 1 and Column 1.
    at.Position = static_cast<std::int32_t>(reader.Index() + 1);
    at.Line += reader.LineBreaks();
    // The column counts from the last line break; on the statement's own line it goes on from
    // where the statement began.
    at.Column = reader.SawLineBreak()
                    ? static_cast<std::int32_t>(reader.SinceLineStart() + 1)
                    : at.StatementColumn + static_cast<std::int32_t>(reader.SinceStart());
}

// ---------------------------------------------------------------------------------------------
// Parameter records

TBuiltStatementParams TKESTRAParams::BuildStatementParams(int maxParams) const {
    // Each slot is one presence byte followed by the value, and the descriptor's Offset points at
    // the presence byte. An ftInteger then an ftString "ab" give sizes 4 and 3, slots 5 and 4, a
    // total of 9, offsets 0 and 5, and values at bytes 1 and 6.
    TBuiltStatementParams built;
    const int count = Count();
    if (count == 0) return built;
    if (count > maxParams) {
        Error(FormatMessage(messages::kTooManyParameters, std::to_string(maxParams)));
    }
    // Types and sizes first: nothing is built for a list that does not fit.
    std::vector<std::size_t> sizes;
    sizes.reserve(static_cast<std::size_t>(count));
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const TKESTRAParam& param = *GetItem(i);
        // A parameter whose type maps to engine data type 0 stops the build before any record is
        // written.
        if (param.GetEngineType().DataType == 0) {
            Error(FormatMessage(messages::kNoParameterType, param.Name()));
        }
        const std::size_t size = param.GetEngineSize();
        // Written as a subtraction, which cannot overflow, where total + size + 1 could.
        if (size + 1 > kMaxParamBufferSize - total) {
            Error(FormatMessage(messages::kParameterDoesNotFit, param.Name()));
        }
        sizes.push_back(size);
        total += size + 1;
    }
    built.Data.assign(total, 0);
    built.Descriptors.resize(static_cast<std::size_t>(count));
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const TKESTRAParam& param = *GetItem(i);
        const std::size_t size = sizes[static_cast<std::size_t>(i)];
        const TEngineFieldType type = param.GetEngineType();
        auto& descriptor = built.Descriptors[static_cast<std::size_t>(i)];
        descriptor.Number = static_cast<std::int16_t>(i + 1);
        descriptor.Name.assign(platform::Utf8ToCp1252(param.Name()));
        descriptor.DataType = static_cast<TFieldDataType>(type.DataType);
        descriptor.SubType = static_cast<TFieldSubType>(type.SubType);
        descriptor.Size = static_cast<std::uint16_t>(size);
        descriptor.PhysicalSize = descriptor.Size;
        const bool bcd = descriptor.DataType == TFieldDataType::Bcd;
        descriptor.Decimals = bcd ? kBcdDecimals : 0;
        descriptor.PhysicalDecimals = descriptor.Decimals;
        descriptor.Offset = static_cast<std::uint16_t>(offset);
        std::uint8_t* value = built.Data.data() + offset + 1;
        // The values come from the references, so repeated names each get their own slot and
        // number but carry the shared value. BlobCopies has to outlive Data, because Data holds
        // pointers into those copies.
        param.GetEngineData(value, built.BlobCopies);
        bool present = !param.IsNull();
        // "ab  " is sent as "ab" and marked present, while "   " is sent as absent. A fixed-length
        // text keeps its blanks, but an empty one is still absent.
        if (present && descriptor.DataType == TFieldDataType::String) {
            // Trailing blanks go (except in a fixed-length text); nothing left is NULL.
            std::size_t length = strnlen(reinterpret_cast<const char*>(value), size);
            if (descriptor.SubType != TFieldSubType::FixedChar) {
                while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
            }
            present = length > 0;
        }
        built.Data[offset] = present ? 1 : 0;
        offset += size + 1;
    }
    return built;
}

// Rebuilds the list from a record laid out like the one BuildStatementParams writes, inside
// BeginUpdate and EndUpdate; on any exception EndUpdate runs before it is rethrown.
void TKESTRAParams::LoadFromStatementParams(const engine::sql::TStatementParams& params) {
    BeginUpdate();
    try {
        Clear();
        for (const auto& descriptor : params.Descriptors) {
            TKESTRAParam& param = AddParam(platform::Cp1252ToUtf8(descriptor.Name.view()));
            // The type is set first, because SetEngineData chooses how to read the bytes by the
            // type already set.
            param.SetDataTypeFromEngine(static_cast<std::uint8_t>(descriptor.DataType),
                                        static_cast<std::uint8_t>(descriptor.SubType));
            const std::size_t at = descriptor.Offset;
            const bool blob = descriptor.DataType == TFieldDataType::Blob;
            // A BLOB slot is read as a length and a pointer, whatever size its descriptor gives.
            const std::size_t size = blob ? kBlobEntrySize : descriptor.Size;
            // The slot must lie inside Data with room for the presence byte and size bytes of
            // value; otherwise Error is raised for that parameter.
            if (at >= params.Data.size() || size > params.Data.size() - at - 1) {
                Error(FormatMessage(messages::kParameterDoesNotFit, param.Name()));
            }
            // Only a presence byte of exactly 1 reads a value; any other byte leaves the parameter
            // null.
            if (params.Data[at] == 1) {
                param.SetEngineData(params.Data.data() + at + 1, size);
            } else {
                param.Clear();
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

}  // namespace engine::components
