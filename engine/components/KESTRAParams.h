// TKESTRAParams and TKESTRAParam: the parameter list of a query component and one parameter in
// it, and the conversion of the list into the parameter records a statement handle binds.
//
// Reading SQL: ParseSQL reads one statement of an SQL text (CP1252 bytes, as the engine reads
// it) from a position, copies it with each parameter (a colon and a name) replaced by "?", and,
// when asked, adds one parameter per name it meets. A colon inside a quoted text, a quoted name,
// brackets or a comment is not a parameter; a ";" there does not end the statement. Positions
// are 1-based; the line and column where the statement begins are kept so that the engine
// counts error positions from the start of the whole text.
//
// Values: a parameter's Value is a Variant; its DataType says how the value reaches the
// engine. Several items of one name share one value: every read and write of Value and
// DataType goes to the first item of that name in the list (the parameter reference), which is
// looked up again after any change of the list.
//
// Statement parameters: BuildStatementParams gives one field descriptor per parameter and one
// value buffer in which each parameter has a presence byte (1 a value, 0 NULL) and its value in
// the engine's layout:
//
//   ftSmallint, ftWord, ftBoolean      2 bytes (a boolean as 1 or 0)
//   ftInteger, ftAutoInc               4 bytes
//   ftDate                             4 bytes: day number of the time stamp
//   ftTime                             4 bytes: milliseconds of the day
//   ftFloat, ftCurrency                8 bytes: double
//   ftDateTime                         8 bytes: milliseconds since the time-stamp origin (double)
//   ftLargeint                         8 bytes
//   ftBCD                              34 bytes: BCD of precision 32 with 4 decimals
//   ftBytes, ftVarBytes                the bytes of the value
//   ftString, ftFixedChar, ...         the CP1252 text and a zero byte
//   BLOB types, longer texts           32-bit length, then the address of a copy of the bytes
//
// Guarantees:
// - A text parameter without a value after its trailing blanks are removed reaches the engine as
//   NULL; a text longer than 512 characters is sent as a memo BLOB.
// - The buffer never exceeds kMaxParamBufferSize bytes, and a list never more descriptors than
//   the caller has room for: a parameter that does not fit is refused with an EDatabaseError
//   naming it, before anything is handed to the engine.
// - The BLOB copies live in the built record and are freed with it.
// - Texts are UTF-8 outside and CP1252 in the engine records; names are cut to 60 characters in
//   a descriptor.
//
// The caller guarantees: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/FieldTypeMap.h"
#include "engine/sql/QueryStatement.h"
#include "platform/core/Classes.h"
#include "platform/core/StringList.h"
#include "platform/core/Variant.h"
#include "platform/data/Fields.h"

namespace engine::components {

namespace messages {
inline constexpr std::string_view kParamNotFound = "Parametro \"%s\" não encontrado";
inline constexpr std::string_view kNoParameterType = "No parameter type for parameter '%s'";
inline constexpr std::string_view kUnknownFieldType = "Campo \"%s\" de tipo desconhecido";
inline constexpr std::string_view kUnsupportedFieldType = "Campo \"%s\" é um tipo não suportado";
inline constexpr std::string_view kTooManyParameters =
    "Too many parameters: a statement takes at most %s";
inline constexpr std::string_view kParameterDoesNotFit =
    "Parameter '%s' does not fit in the parameter record";
}  // namespace messages

// The most parameters a statement takes, and the largest value buffer (its offsets are 16-bit).
inline constexpr int kMaxStatementParams = 1023;
inline constexpr std::size_t kMaxParamBufferSize = 65535;
// A text parameter longer than this is sent as a memo BLOB.
inline constexpr std::size_t kMaxTextParamLength = 512;

// Where the reading of an SQL text stands: the 1-based index of the next character, its line
// and column, and the line and column at which the statement last read began.
struct TSqlPosition {
    std::int32_t Position = 1;
    std::int32_t Line = 1;
    std::int32_t Column = 1;
    std::int32_t StatementLine = 1;
    std::int32_t StatementColumn = 1;

    bool operator==(const TSqlPosition&) const = default;
};

// The parameter records of one execution; the view is valid while this object lives.
struct TBuiltStatementParams {
    std::vector<engine::storage::TFieldDescriptor> Descriptors;
    std::vector<std::uint8_t> Data;
    std::vector<std::unique_ptr<std::string>> BlobCopies;

    engine::sql::TStatementParams View() const { return {Descriptors, Data}; }
};

class TKESTRAParams;

class TKESTRAParam : public platform::TCollectionItem {
  public:
    TKESTRAParam() = default;

    std::string ClassName() const override { return "TKESTRAParam"; }

    const std::string& Name() const noexcept { return name_; }
    void SetName(const std::string& name);
    void SetDisplayName(const std::string& name) override { SetName(name); }

    // The type the value reaches the engine as. Setting it discards the value.
    platform::data::TFieldType DataType() const;
    void SetDataType(platform::data::TFieldType type);

    // Empty until a value is assigned; an Empty or Null value makes the parameter NULL. With
    // DataType ftUnknown the type follows the value's kind.
    platform::Variant Value() const;
    void SetValue(const platform::Variant& value);
    // NULL: no value, or a Null one.
    bool IsNull() const;
    // A value was assigned (an Empty one does not count).
    bool Bound() const noexcept { return bound_; }
    void SetBound(bool bound) noexcept { bound_ = bound; }
    // NULL again, with no value; the type stays.
    void Clear();

    // ---- Typed access: a setter sets DataType, then the value ----
    void SetAsString(std::string_view value);
    void SetAsInteger(std::int32_t value);
    void SetAsSmallInt(std::int32_t value);
    void SetAsWord(std::int32_t value);
    void SetAsLargeInt(std::int64_t value);
    void SetAsBoolean(bool value);
    void SetAsFloat(double value);
    void SetAsCurrency(platform::Currency value);
    void SetAsBCD(platform::Currency value);
    void SetAsDate(platform::TDateTime value);
    void SetAsTime(platform::TDateTime value);
    void SetAsDateTime(platform::TDateTime value);
    void SetAsMemo(std::string_view value);
    // The bytes kept as a text.
    void SetAsBlob(std::string_view bytes);

    // 0, false or "" for a NULL parameter; a boolean reads "Verdadeiro" or "Falso" as text.
    std::string AsString() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    platform::Currency AsCurrency() const;
    bool AsBoolean() const;
    platform::TDateTime AsDateTime() const;

    // Same kind and value of the value (not compared when this one is Empty), names equal with
    // letter case, same type, NULL state and bound flag.
    bool IsEqual(const TKESTRAParam& other) const;

    // From another parameter (type, value or NULL, bound flag, name) or a field
    // (AssignField); anything else as the platform.
    void Assign(const platform::TPersistent* source) override;
    // The lines as one memo text.
    void AssignLines(const platform::TStringList& lines);
    // A field gets the value (NULL clears it); anything else as the platform.
    void AssignTo(platform::TPersistent* dest) const override;
    // The field's type (a fixed-length string field as ftFixedChar, a memo field of a size
    // above 512 as ftString), value and name; bound.
    void AssignField(const platform::data::TField& field);
    void AssignFieldValue(const platform::data::TField& field, const platform::Variant& value);

    // ---- The engine side ----

    // The engine type and subtype; {0, 0} when the type has no engine counterpart.
    TEngineFieldType GetEngineType() const;
    // Bytes of the value in the parameter record; raises for an unknown or unsupported type.
    std::size_t GetEngineSize() const;
    // Writes the value (GetEngineSize bytes) into dest; a BLOB's bytes are copied into a new
    // block added to blobs, whose address is written. NULL writes zeros.
    void GetEngineData(std::uint8_t* dest,
                       std::vector<std::unique_ptr<std::string>>& blobs) const;
    // The type from an engine type and subtype, and the value from its bytes in the layout
    // above (size bytes; for a BLOB the length and address).
    void SetDataTypeFromEngine(std::uint8_t dataType, std::uint8_t subType);
    void SetEngineData(const std::uint8_t* data, std::size_t size);

  protected:
    std::string GetDisplayName() const override;

  private:
    friend class TKESTRAParams;
    // The first item of this name in the list (this one without a list or a name).
    TKESTRAParam& Ref() const;
    // The value as the engine takes it: a memo for a text longer than 512 characters.
    bool SentAsMemo() const;
    // "Campo "<name>" de tipo desconhecido" for ftUnknown, else "... é um tipo não suportado".
    [[noreturn]] void RaiseTypeError(platform::data::TFieldType type) const;
    // Sets the type without discarding the value, then the value.
    void SetTypedValue(platform::data::TFieldType type, const platform::Variant& value);

    mutable TKESTRAParam* ref_ = nullptr;
    platform::Variant value_;
    bool null_ = true;
    std::string name_;
    platform::data::TFieldType dataType_ = platform::data::TFieldType::ftUnknown;
    bool bound_ = false;
};

class TKESTRAParams : public platform::TCollection {
  public:
    // The owner (a query component, or none) is the component the error messages name.
    explicit TKESTRAParams(platform::TPersistent* owner = nullptr);

    std::string ClassName() const override { return "TKESTRAParams"; }

    // The index-th item's parameter reference.
    TKESTRAParam* GetItem(int index) const;
    TKESTRAParam* operator[](int index) const { return GetItem(index); }
    // Adds a parameter of that name.
    TKESTRAParam& AddParam(const std::string& name);

    // The first item of that name, letter case ignored; none when absent.
    TKESTRAParam* FindParam(std::string_view name) const;
    // As FindParam; "Parametro "<name>" não encontrado" when absent.
    TKESTRAParam& ParamByName(std::string_view name) const;
    // Each item of other that has a namesake here gives it its value (Assign).
    void AssignValues(const TKESTRAParams& other);
    bool IsEqual(const TKESTRAParams& other) const;
    void AssignTo(platform::TPersistent* dest) const override;

    // Reads one statement of sql (CP1252) from at.Position into converted (CP1252), each
    // parameter replaced by "?"; with create the list is cleared first and one parameter is
    // added per name met. Advances at to the first character of the next statement.
    void ParseSQL(std::string_view sql, TSqlPosition& at, bool create, std::string& converted);

    // The parameter records of the list, with room for at most maxParams descriptors.
    TBuiltStatementParams BuildStatementParams(int maxParams = kMaxStatementParams) const;
    // Rebuilds the list from parameter records; a value that lies outside the buffer is refused.
    void LoadFromStatementParams(const engine::sql::TStatementParams& params);

  protected:
    void Update(platform::TCollectionItem* item) override;

  private:
    friend class TKESTRAParam;
    [[noreturn]] void Error(std::string message) const;
};

}  // namespace engine::components
