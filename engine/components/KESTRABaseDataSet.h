// TKESTRABaseDataSet: the common base of the datasets that show engine records through the
// data-set layer (platform::data::TDataSet): the dataset core over a table cursor
// (TKESTRADataSet) and the one-record dataset of the trigger wrapper (TKESTRARecordDataSet).
//
// Both describe their records with the field descriptors of a table cursor and keep each record
// as the engine's record image, so a field's value is read and written in place through the
// cursor (GetFieldValue / SetFieldValue); the native layout of each data-set field type equals
// the engine's stored layout of its field (platform/data/DataTypes.h).
//
// Guarantees:
// - A field definition is added for every descriptor the dataset shows except those of an
//   unknown type; an AutoInc field is never Required, whatever its descriptor says.
// - Once the fields are bound, every data field has its engine field's type (CheckFieldLayouts)
//   and, except for strings, its value size; a persistent field of another type, or a non-string
//   field of another size, is refused when the dataset opens. A string field may be shorter or
//   longer than its column: it reads the whole stored text (GetFieldDataSize) and writes at most
//   the column's bytes, and no read or write leaves its slot in the record or the buffer given.
//
// The caller guarantees: the cursor outlives the dataset's use of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/components/FieldTypeMap.h"
#include "engine/cursor/TableCursor.h"
#include "platform/data/DataSet.h"

namespace engine::components {

namespace messages {
inline constexpr std::string_view kNotInEditMode = "Table is not in edit or insert mode";
inline constexpr std::string_view kFieldCannotBeModified = "Field '%s' cannot be modified";
inline constexpr std::string_view kFieldNotInIndex = "Field '%s' is not in the current index";
inline constexpr std::string_view kFieldLayoutMismatch =
    "Tipo ou tamanho incompatível para o campo \"%s\"";
}  // namespace messages

class TKESTRABaseDataSet : public platform::data::TDataSet {
  public:
    explicit TKESTRABaseDataSet(platform::TComponent* owner);

    std::string ClassName() const override { return "TKESTRABaseDataSet"; }

    // The cursor whose descriptors describe the records (not owned by this class).
    engine::cursor::TTableCursor* Cursor() const noexcept { return cursor_; }

    // The record buffer field access uses in the present state; false when there is none.
    virtual bool GetActiveRecBuf(platform::data::TRecordBuffer& buffer) = 0;
    // Adds one field definition; nothing for ftUnknown.
    virtual void AddFieldDesc(const TFieldDefInfo& info);

    // The field's BLOB is looked up among the table's own fields (trigger records) rather than
    // the cursor's.
    virtual bool BlobTableFields() const noexcept { return false; }
    // A writing BLOB stream outside the edit, insert and set-key states becomes a reading one
    // instead of failing (trigger records).
    virtual bool WritingStreamsFallBackToRead() const noexcept { return false; }

  protected:
    // The descriptors the fields are bound to: the table's stored fields, or the cursor's view.
    const engine::storage::TFieldDescriptor* FieldDescriptor(int fieldNo, bool tableFields) const;
    // One AddFieldDesc per shown descriptor (hidden result columns skipped).
    void AddFieldDescs(bool tableFields);
    // Refuses a bound data field whose type differs from its engine field's, or whose native
    // size differs for a type other than a string.
    void CheckFieldLayouts(bool tableFields);
    // Reads a field by number from the record into buffer (may be nullptr): whether it holds a
    // value. BLOB fields copy nothing (their value goes through streams). A bufferSize below 0
    // means the engine field's value size; a smaller buffer gets the first bytes of a string,
    // ended by a zero byte; a larger one is filled up with zeros.
    bool ReadFieldValue(int fieldNo, const platform::data::TRecordBuffer record, void* buffer,
                        bool tableFields, int bufferSize = -1) const;
    // Writes a data field's native value (nullptr: NULL) into the record; a string field of
    // another size than its column gives at most the column's bytes.
    void WriteFieldValue(platform::data::TField* field, platform::data::TRecordBuffer record,
                         const void* buffer, bool tableFields);
    // The bytes kept for a data field's value: the larger of its own and its column's size.
    int FieldValueSize(platform::data::TField* field, bool tableFields) const;

    // The whole BLOB of a field in the record (opened, copied and freed again): its size.
    int ReadBlobValue(platform::data::TRecordBuffer record, int fieldNo,
                      std::vector<std::uint8_t>& data, bool tableFields);
    // Frees the value the field holds open in the record; nothing when it holds none (a post
    // has put the stored reference back).
    void FreeOpenBlobValue(platform::data::TRecordBuffer record, int fieldNo, bool tableFields);

    engine::cursor::TTableCursor* cursor_ = nullptr;
};

}  // namespace engine::components
