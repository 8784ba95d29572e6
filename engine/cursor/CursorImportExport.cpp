// Delimited text import and export of a table through its cursor.
//
// One line per record ending in CR LF, values separated by the delimiter; with headers the
// first line holds field names. Export writes String values in double quotes (a quote
// inside doubled) and other values bare, NULL and BLOB values as nothing. Import takes a
// value bare or in single or double quotes, skips blanks before it and cuts it to 512
// characters. Dates, times and timestamps use the date and time formats, Float and BCD the
// decimal separator, other types the engine's text form. Both report percent progress.
//
// Import reads the file in chunks of kImportChunkSize bytes; the unfinished line at the end of a
// chunk moves to the front of the buffer and the next chunk follows it, so every line is whole in
// the buffer when it is parsed (a line longer than a chunk is an error). Each line that holds a
// value or a delimiter becomes one appended record. Export collects its lines in a buffer of
// kExportBufferSize bytes and writes it out whenever the next piece would not fit.
//
// Guarantees:
// - Memory is bounded by the two buffers and one value buffer, made once per run; nothing is
//   allocated per line or per value (error texts excepted).
// - The file is opened (import) or created (export) through the engine's file layer under the
//   name the caller gives, and closed on every path. A failure to open, read or write raises the
//   mapped operating-system error naming the file.
// - Import stops at the first bad token; the records appended before it stay, and the cursor is
//   resynchronised with the table whether the import ends well or not.
// - Export stops at the first value it cannot write; the file keeps the whole lines before it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorFrames.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/ImportParser.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/FileLayer.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Import: bytes read at a time; the buffer has one byte more.
constexpr std::int32_t kImportChunkSize = 65528;
constexpr std::size_t kImportBufferSize = 65529;
// Export: the line buffer, written out before a piece would take it past kExportBufferLimit.
constexpr std::size_t kExportBufferSize = 65529;
constexpr std::size_t kExportBufferLimit = 65527;
// A value as text or in its stored form: the longest value text and its terminator, and the
// largest physical size of a field (a wide string of 256 characters) with room to spare.
constexpr std::size_t kValueBufferSize = 1024;
constexpr std::uint16_t kValueTextSize = kMaxImportValueLength + 1;

constexpr std::string_view kLineEnd = "\r\n";

// A text file of an import or export, open for one run.
class TTransferFile {
  public:
    TTransferFile(const TDataCursor& cursor, std::string_view name, bool create)
        : cursor_(cursor), name_(name) {
        TDataEngine& engine = cursor.Engine();
        if (create) {
            handle_ = CreateEngineFile(engine, name, {}, &file_);
        } else {
            bool readOnly = true;
            bool readOnlyAttribute = false;
            handle_ = OpenEngineFile(engine, name, {}, readOnly, readOnlyAttribute, &file_);
        }
        if (handle_ < 0) Raise(-handle_);
    }
    ~TTransferFile() {
        Quietly([&] { CloseEngineFile(cursor_.Engine(), file_, false, handle_); });
    }
    TTransferFile(const TTransferFile&) = delete;
    TTransferFile& operator=(const TTransferFile&) = delete;

    std::int64_t Size() { return file_->GetSize(); }
    // Up to count bytes; fewer at the end of the file.
    std::int32_t Read(char* buffer, std::int32_t count) {
        const std::int32_t got = file_->Read(handle_, buffer, count);
        if (got < 0) Raise(cursor_.Engine().TakeOSError());
        return got;
    }
    void Write(const char* data, std::size_t count) {
        if (count == 0) return;
        const auto wanted = static_cast<std::int32_t>(count);
        const std::int32_t put = file_->Write(handle_, data, wanted);
        if (put == wanted) return;
        if (put >= 0) errno = ENOSPC;
        Raise(cursor_.Engine().TakeOSError());
    }

  private:
    [[noreturn]] void Raise(TEngineErrorCode code) const {
        const std::string database = cursor_.GetDatabaseName();
        cursor_.Engine().RaiseError(code, {.Database = database, .Table = name_});
    }
    const TDataCursor& cursor_;
    std::string name_;
    TBaseFile* file_ = nullptr;
    THandleId handle_ = 0;
};

// The export's line buffer.
class TLineWriter {
  public:
    explicit TLineWriter(TTransferFile& file) : file_(file), buffer_(kExportBufferSize) {}
    void Put(std::string_view piece) {
        if (used_ + piece.size() > kExportBufferLimit) Flush();
        if (piece.size() > kExportBufferLimit) {
            file_.Write(piece.data(), piece.size());
            return;
        }
        std::memcpy(buffer_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    void Put(char c) { Put(std::string_view(&c, 1)); }
    // Marks the start of the next line.
    void LineDone() noexcept { lineStart_ = used_; }
    void Flush() {
        const std::size_t count = used_;
        used_ = 0;
        lineStart_ = 0;
        file_.Write(buffer_.data(), count);
    }
    // Writes the whole lines collected and drops the line begun.
    void FlushWholeLines() {
        const std::size_t count = lineStart_;
        used_ = 0;
        lineStart_ = 0;
        file_.Write(buffer_.data(), count);
    }

  private:
    TTransferFile& file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::size_t lineStart_ = 0;
};

// The text at the start of buf, zeros after it up to `through` bytes (its terminator at least):
// a conversion reads the text to its terminator, and raw bytes take the zeros after it.
void LoadValueText(std::vector<std::uint8_t>& buf, std::string_view text, std::size_t through) {
    const std::size_t length = std::min(text.size(), buf.size() - 1);
    std::memcpy(buf.data(), text.data(), length);
    const std::size_t end = std::clamp(through, length + 1, buf.size());
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(length),
              buf.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
}

// The file of an import read chunk by chunk into one buffer, so that the parser always holds
// whole lines.
class TImportChunks {
  public:
    explicit TImportChunks(TTransferFile& file)
        : file_(file), size_(file.Size()), chunk_(kImportBufferSize) {}

    // The file's size when the import began.
    std::uint64_t InitialSize() const noexcept {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(size_, 0));
    }
    std::uint64_t BytesRead() const noexcept { return static_cast<std::uint64_t>(read_); }
    // More of the file is to come than the buffer holds (at the end of the text: a line longer
    // than the buffer, which never reaches its CR LF).
    bool MoreToCome() const noexcept { return read_ < size_; }

    // The first chunk, loaded into the parser.
    void ReadFirst(TImportParser& parser) {
        read_ = file_.Read(chunk_.data(), kImportChunkSize);
        if (read_ < size_ && read_ < kImportChunkSize) size_ = read_;  // the file shrank meanwhile
        parser.LoadText({chunk_.data(), static_cast<std::size_t>(read_)});
    }
    // After a line: when the next line crosses the chunk's end, it moves to the front and the
    // next chunk follows it (progress sent for the bytes read before).
    void ReadOnWhenLineCrosses(TImportParser& parser, TPercentProgress& progress) {
        if (!MoreToCome() || parser.Rest().find(kLineEnd) != std::string_view::npos) return;
        progress.Reached(BytesRead());
        const std::string_view rest = parser.Rest();
        std::memmove(chunk_.data(), rest.data(), rest.size());
        const auto room = static_cast<std::int32_t>(std::min<std::size_t>(
            kImportChunkSize - rest.size(), static_cast<std::size_t>(size_ - read_)));
        const std::int32_t got = file_.Read(chunk_.data() + rest.size(), room);
        read_ += got;
        if (got < room) size_ = read_;
        const std::int32_t line = parser.LineNumber();
        parser.LoadText({chunk_.data(), rest.size() + static_cast<std::size_t>(got)});
        parser.SetLineNumber(line);
    }

  private:
    TTransferFile& file_;
    std::int64_t size_;
    std::int64_t read_ = 0;
    std::vector<char> chunk_;
};

// The field of each column given; nullptr for a column whose field the cursor lacks. None with
// a header line (its names give the columns).
std::vector<const TFieldDescriptor*> ImportColumns(const TDataCursor& cursor,
                                                   std::span<const TFieldDescriptor> fields,
                                                   bool withHeaders, TImportParser& parser) {
    std::vector<const TFieldDescriptor*> columns;
    if (withHeaders) return columns;
    if (fields.empty()) parser.RaiseError("No fields specified");
    columns.reserve(fields.size());
    for (const TFieldDescriptor& field : fields) {
        const std::string_view name = field.Name.view();
        columns.push_back(!name.empty() && cursor.FieldExists(name) ? &cursor.FindFieldDef(name)
                                                                    : nullptr);
    }
    return columns;
}

// The current token's value in the field's stored form in value (nullptr: the field becomes
// NULL, as a BLOB field does); a value that does not convert is the parser's invalid token.
const std::uint8_t* ConvertImportValue(const TFieldDescriptor& field, TImportParser& parser,
                                       std::vector<std::uint8_t>& value,
                                       const TDataCursor::TTextTransferFormat& format) {
    const std::string_view text = parser.GetTokenValue();
    std::span<std::uint8_t> buffer(value);
    // A zero byte would end the text early: a number, date or boolean holding one is refused,
    // not converted from what stands before it. Texts and raw bytes keep it.
    const bool rawText =
        field.DataType == TFieldDataType::String || field.DataType == TFieldDataType::Blob ||
        field.DataType == TFieldDataType::Bytes || field.DataType == TFieldDataType::VarBytes;
    if (!rawText && text.find('\0') != std::string_view::npos) parser.RaiseInvalid();
    if (field.DataType == TFieldDataType::Blob) return nullptr;
    LoadValueText(value, text, field.PhysicalSize + 1u);
    bool converted = true;
    switch (field.DataType) {
        case TFieldDataType::String:
            break;
        case TFieldDataType::Date:
        case TFieldDataType::Time:
        case TFieldDataType::Timestamp:
            converted = ConvertUserDateTimeText(buffer, field.DataType, format.DateFormat,
                                                format.TimeFormat);
            break;
        case TFieldDataType::Float:
        case TFieldDataType::Bcd:
            converted = ConvertUserNumberText(buffer, field.DataType, field.PhysicalDecimals,
                                              format.DecimalSeparator);
            break;
        default:
            converted =
                ConvertFieldValue(TFieldDataType::String, kValueTextSize, buffer,
                                  field.PhysicalDecimals, field.PhysicalSize, field.DataType);
            break;
    }
    if (!converted) parser.RaiseInvalid();
    return value.data();
}

}  // namespace

// ---- Import ----

// Appends a record for each line of the file that holds a value or a delimiter; the columns
// are the fields given, matched by name (a field the cursor lacks leaves its column out),
// or those the header line names (KESTRA_OUTOFRANGE for a name the cursor lacks). Records
// are appended as a post appends them (auto-increment, constraints, unique keys). Bad text
// raises KESTRA_IMPORTERROR with its line and column; what was appended before stays. The
// cursor is resynchronised at the end on every path. Returns the records appended.
std::int32_t TDataCursor::ImportTable(std::string_view fileName,
                                      std::span<const TFieldDescriptor> fields,
                                      const TTextTransferFormat& format) {
    OpenTable();
    CheckWritable();
    TImportParser parser(*this, format.Delimiter);
    TTransferFile file(*this, fileName, false);
    TImportChunks chunks(file);
    std::vector<std::uint8_t> record(recordSize_);
    std::vector<std::uint8_t> value(kValueBufferSize);
    std::vector<const TFieldDescriptor*> columns =
        ImportColumns(*this, fields, format.WithHeaders, parser);
    // Percent of the file's bytes read, by whole chunks.
    TPercentProgress progress(events_, chunks.InitialSize(), GetProgressStep());
    std::int32_t count = 0;

    chunks.ReadFirst(parser);
    InitRecord(record.data());
    bool headerLine = format.WithHeaders;
    bool lineHasContent = false;
    std::size_t column = 0;
    try {
        bool done = false;
        while (!done) {
            switch (parser.NextToken()) {
                case TImportToken::CarriageReturn:
                    if (parser.NextToken() != TImportToken::LineFeed) parser.RaiseExpected('\n');
                    if (headerLine) {
                        if (columns.empty()) parser.RaiseError("No fields specified");
                        headerLine = false;
                    } else if (lineHasContent) {
                        AppendRecord(record.data(), {.ComputeHash = true});
                        ++count;
                    }
                    InitRecord(record.data());
                    lineHasContent = false;
                    column = 0;
                    parser.NextLine();
                    chunks.ReadOnWhenLineCrosses(parser, progress);
                    break;
                case TImportToken::EndOfText:
                    // A line longer than the buffer never reaches its CR LF.
                    if (chunks.MoreToCome()) parser.RaiseInvalid();
                    if (!headerLine && lineHasContent) {
                        AppendRecord(record.data(), {.ComputeHash = true});
                        ++count;
                    }
                    done = true;
                    break;
                case TImportToken::LineFeed:
                    // A line feed belongs after a carriage return only.
                    parser.RaiseExpected('\r');
                case TImportToken::Delimiter:
                    lineHasContent = true;
                    ++column;
                    break;
                default:
                    lineHasContent = true;
                    if (headerLine) {
                        columns.push_back(&FindFieldDef(parser.GetTokenValue()));
                        break;
                    }
                    if (column >= columns.size()) parser.RaiseError("Invalid number of fields");
                    if (const TFieldDescriptor* field = columns[column];
                        field != nullptr && field->Number >= 0 && field->IsStored()) {
                        WriteFieldValue(*field, record.data(),
                                        ConvertImportValue(*field, parser, value, format), false);
                    }
                    break;
            }
        }
        progress.Reached(chunks.BytesRead());
        progress.Finish();
    } catch (...) {
        Quietly([&] {
            TCursorReadFrame frame(*this);
            Resync();
        });
        throw;
    }
    TCursorReadFrame frame(*this);
    Resync();
    return count;
}

// ---- Export ----

// Writes the records of the view, in its order, to the file (replaced when it exists),
// each field given looked up by name (KESTRA_OUTOFRANGE when the cursor lacks it). No field
// given, or a value that cannot be written as text, raises KESTRA_EXPORTERROR; the file
// keeps what was written before. Returns the records written.
std::int32_t TDataCursor::ExportTable(std::string_view fileName,
                                      std::span<const TFieldDescriptor> fields,
                                      const TTextTransferFormat& format) {
    OpenTable();
    const std::string database = GetDatabaseName();
    auto raise = [&](std::string_view message, std::string_view field) {
        Engine().RaiseError(
            KESTRA_EXPORTERROR,
            {.Database = database, .Table = GetDisplayName(), .Field = field, .Message = message});
    };
    if (fields.empty()) raise("No fields specified for export data", {});
    std::vector<const TFieldDescriptor*> columns;
    columns.reserve(fields.size());
    for (const TFieldDescriptor& field : fields)
        columns.push_back(&FindFieldDef(field.Name.view()));

    TTransferFile file(*this, fileName, true);
    TLineWriter writer(file);
    std::vector<std::uint8_t> record(recordSize_);
    std::vector<std::uint8_t> value(kValueBufferSize);
    SetToBegin();
    if (format.WithHeaders) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) writer.Put(format.Delimiter);
            writer.Put(columns[i]->Name.view());
        }
        writer.Put(kLineEnd);
        writer.LineDone();
    }
    TPercentProgress progress(events_, static_cast<std::uint32_t>(std::max(GetRecordCount(), 0)),
                              GetProgressStep());
    std::int32_t count = 0;
    while (GetNextRecord(record.data()) == 0) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) writer.Put(format.Delimiter);
            const TFieldDescriptor& field = *columns[i];
            const std::uint8_t* slot = record.data() + field.Offset;
            if (slot[0] == 0 || field.DataType == TFieldDataType::Blob) continue;
            if (field.DataType == TFieldDataType::String) {
                const char* text = reinterpret_cast<const char*>(slot + 1);
                const std::string_view stored(text, strnlen(text, field.PhysicalSize));
                writer.Put('"');
                for (std::size_t from = 0; from < stored.size();) {
                    const std::size_t quote = stored.find('"', from);
                    const std::size_t end =
                        quote == std::string_view::npos ? stored.size() : quote + 1;
                    writer.Put(stored.substr(from, end - from));
                    if (quote != std::string_view::npos) writer.Put('"');
                    from = end;
                }
                writer.Put('"');
                continue;
            }
            // The stored value; each conversion below leaves a terminated text in its place.
            std::memcpy(value.data(), slot + 1,
                        std::min<std::size_t>(field.PhysicalSize, value.size()));
            std::span<std::uint8_t> buffer(value);
            bool formatted = true;
            switch (field.DataType) {
                case TFieldDataType::Date:
                case TFieldDataType::Time:
                case TFieldDataType::Timestamp:
                    formatted = FormatUserDateTimeValue(buffer, field.DataType, format.DateFormat,
                                                        format.TimeFormat);
                    break;
                case TFieldDataType::Float:
                case TFieldDataType::Bcd:
                    formatted = FormatUserNumberValue(
                        buffer, field.DataType, field.PhysicalDecimals, format.DecimalSeparator);
                    break;
                default:
                    formatted = ConvertFieldValue(field.DataType, field.PhysicalSize, buffer,
                                                  field.PhysicalDecimals, kValueTextSize,
                                                  TFieldDataType::String);
                    break;
            }
            if (!formatted) {
                // The value's error is the one reported, whatever the last write does.
                Quietly([&] { writer.FlushWholeLines(); });
                raise("Error exporting data value", field.Name.view());
            }
            const char* text = reinterpret_cast<const char*>(value.data());
            writer.Put(std::string_view(text, strnlen(text, value.size())));
        }
        writer.Put(kLineEnd);
        writer.LineDone();
        ++count;
        progress.ItemDone();
    }
    writer.Flush();
    progress.Finish();
    return count;
}

}  // namespace engine::cursor
