// The dataset core's progress events of table-level operations and its transfers: delimited
// text import and export, and the engine's stream format in and out of a platform stream.
//
// Each transfer installs the cursor's percent handler for the time it runs (only when its
// event is assigned, so a dataset without handlers is never called) and takes it off again on
// every path; on the dataset's own open cursor it repositions the cursor on the active record
// afterwards, and after records came in it refills the buffer window.
#include <algorithm>
#include <vector>

#include "engine/components/KESTRADataSet.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"

namespace engine::components {

using engine::cursor::TDataLossCause;
using engine::cursor::TTableCursor;
using engine::storage::TFieldDescriptor;

namespace {

// The opaque context a dispatcher receives is read as the dataset itself; RunTransfer installs
// `this` as that context for the transfer dispatchers.
TKESTRADataSet& Sender(void* dataSet) {
    return *static_cast<TKESTRADataSet*>(dataSet);
}

// Converts the engine's Cp1252 step name to UTF-8 before the handler sees it, and does nothing
// when the event is unassigned, so the engine may report whether or not anyone listens.
void Stepped(const TKESTRADataSet::TSteppedProgressEvent& event, void* dataSet,
             std::string_view step, std::uint16_t percent) {
    if (event) event(Sender(dataSet), platform::Cp1252ToUtf8(step), percent);
}

// Same shape as Stepped for log lines: an unassigned event swallows the message, and an assigned
// one gets it as UTF-8.
void Logged(const TKESTRADataSet::TLogEvent& event, void* dataSet, std::string_view message) {
    if (event) event(Sender(dataSet), platform::Cp1252ToUtf8(message));
}

// Percent-only events carry no text, so nothing is converted.
void Percent(const TKESTRADataSet::TProgressEvent& event, void* dataSet, std::uint16_t percent) {
    if (event) event(Sender(dataSet), percent);
}

// The largest number of fields a transfer passes.
constexpr int kMaxTransferFields = 1024;

}  // namespace

// ---- Dispatchers ----

void TKESTRADataSet::DoVerifyProgress(void* dataSet, std::string_view step, std::uint16_t percent) {
    // Each dispatcher is static because the cursor calls it through a plain function pointer; it
    // looks up its own event member on the sender and hands it to the helper of matching shape.
    Stepped(Sender(dataSet).OnVerifyProgress, dataSet, step, percent);
}

void TKESTRADataSet::DoVerifyLog(void* dataSet, std::string_view logMessage) {
    Logged(Sender(dataSet).OnVerifyLog, dataSet, logMessage);
}

void TKESTRADataSet::DoRepairProgress(void* dataSet, std::string_view step, std::uint16_t percent) {
    Stepped(Sender(dataSet).OnRepairProgress, dataSet, step, percent);
}

void TKESTRADataSet::DoRepairLog(void* dataSet, std::string_view logMessage) {
    Logged(Sender(dataSet).OnRepairLog, dataSet, logMessage);
}

void TKESTRADataSet::DoUpgradeProgress(void* dataSet, std::string_view step,
                                       std::uint16_t percent) {
    Stepped(Sender(dataSet).OnUpgradeProgress, dataSet, step, percent);
}

void TKESTRADataSet::DoUpgradeLog(void* dataSet, std::string_view logMessage) {
    Logged(Sender(dataSet).OnUpgradeLog, dataSet, logMessage);
}

void TKESTRADataSet::DoIndexProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnIndexProgress, dataSet, percent);
}

void TKESTRADataSet::DoOptimizeProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnOptimizeProgress, dataSet, percent);
}

void TKESTRADataSet::DoAlterProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnAlterProgress, dataSet, percent);
}

// continueOperation and stopAsking go to the handler by reference, so its answer reaches the
// cursor; with no handler both keep the values the caller passed in.
void TKESTRADataSet::DoDataLost(void* dataSet, TDataLossCause cause, std::string_view contextInfo,
                                bool& continueOperation, bool& stopAsking) {
    TKESTRADataSet& sender = Sender(dataSet);
    if (sender.OnDataLost) {
        sender.OnDataLost(sender, cause, platform::Cp1252ToUtf8(contextInfo), continueOperation,
                          stopAsking);
    }
}

void TKESTRADataSet::DoImportProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnImportProgress, dataSet, percent);
}

void TKESTRADataSet::DoExportProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnExportProgress, dataSet, percent);
}

void TKESTRADataSet::DoLoadFromStreamProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnLoadFromStreamProgress, dataSet, percent);
}

void TKESTRADataSet::DoSaveToStreamProgress(void* dataSet, std::uint16_t percent) {
    Percent(Sender(dataSet).OnSaveToStreamProgress, dataSet, percent);
}

// ---- Transfers ----

std::int32_t TKESTRADataSet::RunTransfer(TTableCursor& cursor, bool progressWanted,
                                         engine::cursor::TProgressEvent dispatcher,
                                         bool recordsCome,
                                         const std::function<std::int32_t()>& work) {
    // Only the dataset's own open cursor is checked and repositioned; any other cursor only has
    // its progress handler put on and taken off.
    const bool own = &cursor == cursor_ && Active();
    // Runs before the handler is installed, so if it raises there is nothing to undo and after is
    // not needed.
    if (own) CheckBrowseMode();
    // The handler is cleared first, so it is off even when repositioning raises; Resync refills
    // the buffer window only when records came in (import, load), because exports and saves leave
    // the records unchanged.
    const auto after = [&] {
        cursor.SetProgressHandler(nullptr, nullptr);
        if (!own) return;
        CursorPosChanged();
        UpdateCursorPos();
        if (recordsCome) Resync({});
    };
    // Without a wanted event both the context and the dispatcher are null, so the cursor calls
    // nothing back.
    cursor.SetProgressHandler(progressWanted ? this : nullptr,
                              progressWanted ? dispatcher : nullptr);
    std::int32_t result = 0;
    // On failure after still runs; a second failure inside it is dropped, so the rethrow reports
    // the work's own exception.
    try {
        result = work();
    } catch (...) {
        try {
            after();
        } catch (...) {
            // The first failure is the one reported.
        }
        throw;
    }
    // On success a failure in after propagates and the work's result is lost.
    after();
    return result;
}

namespace {

// Copies of the cursor's descriptors of every field, in field order.
std::vector<TFieldDescriptor> EveryField(const TTableCursor& cursor) {
    std::vector<TFieldDescriptor> fields;
    // Cursor positions are 1-based and capped: a table of 1500 fields passes positions 1 to 1024
    // only.
    const int count = std::min<int>(cursor.GetFieldCount(), kMaxTransferFields);
    for (int position = 1; position <= count; ++position) {
        fields.push_back(cursor.GetFieldDefAt(position));
    }
    return fields;
}

bool NoNames(const platform::TStringList* names) {
    // A null list and an empty list both mean every field.
    return names == nullptr || names->Count() == 0;
}

// Copies the dataset's text options into the cursor's format; Headers becomes WithHeaders, and
// ProgressWanted tells the cursor whether to report percent at all.
TTableCursor::TTextTransferFormat CursorFormat(const TKESTRADataSet::TTextTransfer& format,
                                               bool progressWanted) {
    TTableCursor::TTextTransferFormat transfer;
    transfer.Delimiter = format.Delimiter;
    transfer.DateFormat = format.DateFormat;
    transfer.TimeFormat = format.TimeFormat;
    transfer.DecimalSeparator = format.DecimalSeparator;
    transfer.WithHeaders = format.Headers;
    transfer.ProgressWanted = progressWanted;
    return transfer;
}

}  // namespace

std::int32_t TKESTRADataSet::DoImportTable(TTableCursor& cursor, const std::string& fileName,
                                           const TTextTransfer& format) {
    // With Headers the list stays empty and the cursor takes the column names from the file;
    // without, either every field or the named ones, in list order.
    std::vector<TFieldDescriptor> fields;
    if (format.Headers) {
        // The file's first line names the columns.
    } else if (NoNames(format.FieldNames)) {
        fields = EveryField(cursor);
    } else {
        // Named columns are capped at the same 1024, and each name goes to Cp1252 before the
        // cursor is asked.
        const int count = std::min(format.FieldNames->Count(), kMaxTransferFields);
        for (int i = 0; i < count; ++i) {
            const std::string name = platform::Utf8ToCp1252((*format.FieldNames)[i]);
            // A name the table lacks keeps its column's place empty: the column is skipped.
            fields.push_back(cursor.FieldExists(name) ? cursor.FindFieldDef(name)
                                                      : TFieldDescriptor{});
        }
    }
    // Read once and handed to both the format and RunTransfer, so the cursor's reporting and the
    // installed handler agree.
    const bool wanted = static_cast<bool>(OnImportProgress);
    const TTableCursor::TTextTransferFormat transfer = CursorFormat(format, wanted);
    const std::string file = platform::Utf8ToCp1252(fileName);
    // recordsCome is true: an import adds records, so the own dataset resyncs afterwards.
    return RunTransfer(cursor, wanted, &DoImportProgress, true,
                       [&] { return cursor.ImportTable(file, fields, transfer); });
}

std::int32_t TKESTRADataSet::DoExportTable(TTableCursor& cursor, const std::string& fileName,
                                           const TTextTransfer& format) {
    // Export has no Headers case: the header line is written from the fields chosen here.
    std::vector<TFieldDescriptor> fields;
    if (NoNames(format.FieldNames)) {
        fields = EveryField(cursor);
    } else {
        const int count = std::min(format.FieldNames->Count(), kMaxTransferFields);
        for (int i = 0; i < count; ++i) {
            // An unknown name fails here (KESTRA_OUTOFRANGE), before the file is made.
            fields.push_back(cursor.FindFieldDef(platform::Utf8ToCp1252((*format.FieldNames)[i])));
        }
    }
    const bool wanted = static_cast<bool>(OnExportProgress);
    const TTableCursor::TTextTransferFormat transfer = CursorFormat(format, wanted);
    const std::string file = platform::Utf8ToCp1252(fileName);
    // recordsCome is false: the records are only read, so the buffer window is not refilled.
    return RunTransfer(cursor, wanted, &DoExportProgress, false,
                       [&] { return cursor.ExportTable(file, fields, transfer); });
}

void TKESTRADataSet::DoLoadFromStream(TTableCursor& cursor, platform::TStream& stream) {
    RunTransfer(cursor, static_cast<bool>(OnLoadFromStreamProgress), &DoLoadFromStreamProgress,
                true, [&] {
                    // The whole stream is read from its start, whatever its current position; a
                    // size of zero or less gives an empty block, ReadBuffer is skipped and the
                    // cursor still gets the empty block.
                    const std::int64_t size = stream.Size();
                    std::vector<std::uint8_t> block(static_cast<std::size_t>(size > 0 ? size : 0));
                    stream.SetPosition(0);
                    if (!block.empty()) stream.ReadBuffer(block.data(), size);
                    cursor.LoadFromStream(block, TTableCursor::TStreamMode::Plain);
                    // The result only fits RunTransfer's signature and is discarded.
                    return 0;
                });
}

void TKESTRADataSet::DoSaveToStream(TTableCursor& cursor, platform::TStream& stream) {
    RunTransfer(cursor, static_cast<bool>(OnSaveToStreamProgress), &DoSaveToStreamProgress, false,
                [&] {
                    // The block is built before the stream is touched, so a failing save leaves
                    // the stream's old content as it was.
                    const std::vector<std::uint8_t> block =
                        cursor.SaveToStream(TTableCursor::TStreamMode::Plain);
                    // Truncating and rewinding first makes the stream hold exactly the block
                    // afterwards, even if it held more before.
                    stream.SetSize(0);
                    stream.SetPosition(0);
                    if (!block.empty()) {
                        stream.WriteBuffer(block.data(), static_cast<std::int64_t>(block.size()));
                    }
                    return 0;
                });
}

}  // namespace engine::components
