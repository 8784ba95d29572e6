/*
 * Provides the statement handle's services below its dispatch: plan lines masked of secrets and
 * wrapped to 80 columns, the binding of the caller's parameter buffer into the "?" marker nodes,
 * the row limit, the five optional callbacks and execution errors. WritePlanLine replaces each
 * recorded secret's token text with the mask, then wraps the line through WrapPlanText before
 * storing it in planLines_. AssignParams writes into the nodes AddParameter recorded during
 * parsing, by index, so marker order is binding order.
 */
#include "engine/sql/QueryStatement.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/EngineErrors.h"

namespace engine::sql {

using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;

namespace {

constexpr std::string_view kMaskedPassword = "'********'";
constexpr std::size_t kPlanWidth = 80;

// One line of a plan entry wrapped at the last space, comma or hyphen (or lone CR or LF)
// outside quotes that keeps it within kPlanWidth; the blanks at a break go. A line without such
// a place is broken at the first one after, or stays whole.
void WrapPlanParagraph(std::string_view text, std::string& out) {
    std::size_t start = 0;
    // Each pass emits one line: within is the last break whose line fits 80 characters, beyond the
    // first break past that, which stops the scan. With 100 characters and spaces at 50 and 90,
    // the cut falls at 50, the blank is skipped, and the remaining 49 characters fit, so the loop
    // ends.
    while (text.size() - start > kPlanWidth) {
        std::size_t within = std::string_view::npos;
        std::size_t beyond = std::string_view::npos;
        // Breaks inside quotes are ignored; an unclosed quote hides every later break.
        char quote = 0;
        for (std::size_t j = start; j < text.size() && beyond == std::string_view::npos; ++j) {
            const char c = text[j];
            if (quote != 0) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '\'' || c == '"') {
                quote = c;
                continue;
            }
            if (c != ' ' && c != ',' && c != '-' && c != '\r' && c != '\n') continue;
            // A blank is left out of the line; any other break character ends it.
            const std::size_t cut = c == ' ' ? j : j + 1;
            if (cut - start <= kPlanWidth) {
                // A blank right at start would give an empty line, so it is not taken.
                if (cut > start) within = cut;
            } else {
                beyond = cut;
            }
        }
        const std::size_t cut = within != std::string_view::npos ? within : beyond;
        // Without any break the rest stays whole, even past 80 characters.
        if (cut == std::string_view::npos) break;
        std::string_view line = text.substr(start, cut - start);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        out.append(line);
        start = cut;
        while (start < text.size() && text[start] == ' ') ++start;
        // Trailing blanks end the text here, so no empty line follows a final CR LF.
        if (start == text.size()) return;
        out += "\r\n";
    }
    out.append(text.substr(start));
}

}  // namespace

std::string WrapPlanText(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // Each CR LF separated paragraph is wrapped on its own and the CR LF put back; a text
        // ending in CR LF yields an empty last paragraph, keeping that break.
        const std::size_t end = text.find("\r\n", start);
        WrapPlanParagraph(text.substr(start, end == std::string_view::npos ? end : end - start),
                          out);
        if (end == std::string_view::npos) return out;
        out += "\r\n";
        start = end + 2;
    }
}

std::string TQueryStatement::GetDatabaseName() const {
    return databaseName_;
}

void TQueryStatement::SetMaxRowCount(std::int32_t count) {
    // Setting the current count again changes nothing.
    if (count == maxRowCount_) return;
    maxRowCount_ = count;
    // Only a SELECT takes the handle's limit; every other kind runs without one.
    // A statement not made yet takes the limit when Prepare makes it.
    if (statement_ != nullptr && (kind_ == TStatementKind::Select || !prepared_)) {
        statement_->MaxRowCount = count;
    }
}

std::int32_t TQueryStatement::AssignParams(const TStatementParams& params) {
    // Parameter i's presence byte lies at its Offset with the value after it; every read is
    // checked against Data first, and refuse raises, so nothing after a refused value runs.
    const std::size_t count = std::min(params.Descriptors.size(), parameters_.size());
    const auto data = params.Data;
    auto refuse = [this](std::size_t i) {
        RaiseExecutionError("the value of parameter " + std::to_string(i + 1) +
                            " lies outside its buffer");
    };
    for (std::size_t i = 0; i < count; ++i) {
        const auto& descriptor = params.Descriptors[i];
        engine::expr::TExpToken& node = *parameters_[i];
        const std::size_t at = descriptor.Offset;
        if (at >= data.size()) refuse(i);
        // Any nonzero presence byte means a value; zero makes the node NULL.
        const bool present = data[at] != 0;
        const bool blob = descriptor.DataType == TFieldDataType::Blob;
        const bool memo = blob && descriptor.SubType == TFieldSubType::Memo;
        std::size_t length = descriptor.Size;
        const std::uint8_t* source = data.data() + at + 1;
        if (blob) {
            std::uint32_t blobLength = 0;
            const std::uint8_t* address = nullptr;
            // The BLOB length and address are copied out with memcpy, which reads them at any
            // alignment; the bytes themselves lie at that address, outside Data, and only a null
            // address with a nonzero length is refused.
            if (at + 1 + sizeof blobLength + sizeof address > data.size()) refuse(i);
            std::memcpy(&blobLength, source, sizeof blobLength);
            std::memcpy(&address, source + sizeof blobLength, sizeof address);
            length = blobLength;
            source = address;
            if (source == nullptr && length > 0) refuse(i);
        } else if (at + 1 + length > data.size()) {
            refuse(i);
        }
        node.DataType = descriptor.DataType;
        node.SubType = descriptor.SubType;
        // A memo gets one extra byte for its terminating zero: a 5-byte memo makes a 6-byte value
        // whose last byte is 0.
        const std::size_t size = length + (memo ? 1 : 0);
        if (size > static_cast<std::size_t>(engine::expr::TExpressionVerifier::kMaxValueSize)) {
            refuse(i);
        }
        node.SetValueSize(static_cast<std::int32_t>(size));
        if (node.Value() == nullptr && size > 0) node.ReserveValueBuffer(1);
        // A BLOB carries no decimals.
        node.Scale = blob ? 0 : descriptor.Decimals;
        node.IsNull = !present;
        if (length > 0) std::memcpy(node.Value(), source, length);
        // A memo's text ends at its length, whatever a longer earlier value left behind.
        if (memo) node.Value()[length] = 0;
    }
    // Returns 0 whenever it returns; a refused value raises instead.
    return 0;
}

void TQueryStatement::SetAbortProgressCallback(TAbortProgressCallback callback) {
    abortProgress_ = std::move(callback);
}
void TQueryStatement::SetProgressCallback(TProgressCallback callback) {
    progress_ = std::move(callback);
}
void TQueryStatement::SetSteppedProgressCallback(TSteppedProgressCallback callback) {
    steppedProgress_ = std::move(callback);
}
void TQueryStatement::SetDataLostCallback(TDataLostCallback callback) {
    dataLost_ = std::move(callback);
}
void TQueryStatement::SetLogCallback(TLogCallback callback) {
    log_ = std::move(callback);
}

void TQueryStatement::DoAbortProgress(std::int16_t percent, bool& abort) {
    // Each Do method calls its callback only when one is set; otherwise abort, goOn and stopAsking
    // keep the values the caller passed in.
    if (abortProgress_) abortProgress_(percent, abort);
}
void TQueryStatement::DoProgress(std::int16_t percent) {
    if (progress_) progress_(percent);
}
void TQueryStatement::DoSteppedProgress(std::string_view step, std::int16_t percent) {
    if (steppedProgress_) steppedProgress_(step, percent);
}
void TQueryStatement::DoDataLost(std::uint8_t cause, std::string_view context, bool& goOn,
                                 bool& stopAsking) {
    if (dataLost_) dataLost_(cause, context, goOn, stopAsking);
}
void TQueryStatement::DoLog(std::string_view message) {
    if (log_) log_(message);
}

void TQueryStatement::RaiseExecutionError(std::string_view message) const {
    engine::storage::CurrentEngine().RaiseError(engine::storage::KESTRA_SQLEXEC,
                                                {.Database = databaseName_, .Message = message});
}

void TQueryStatement::WritePlanLine(std::string_view line) {
    std::string text(line);
    for (const TSecret& secret : secrets_) {
        // An empty token would match at every position and the search would never reach the end.
        if (secret.TokenText.empty()) continue;
        for (std::size_t at = text.find(secret.TokenText); at != std::string::npos;
             at = text.find(secret.TokenText, at + kMaskedPassword.size())) {
            text.replace(at, secret.TokenText.size(), kMaskedPassword);
        }
    }
    planLines_.push_back(WrapPlanText(text));
}

void TQueryStatement::AddSecret(std::size_t start, std::size_t end, std::string_view tokenText) {
    // start and end are positions in the statement's source text; MaskSecrets uses them,
    // WritePlanLine uses the token text.
    secrets_.push_back({start, end, std::string(tokenText)});
}

std::string TQueryStatement::MaskSecrets(std::size_t start, std::string text) const {
    // Later secrets first, so earlier positions stay valid.
    for (auto it = secrets_.rbegin(); it != secrets_.rend(); ++it) {
        // Only secrets lying wholly inside the text are masked, at positions relative to start:
        // for a text starting at 100, a secret at 110 to 118 replaces characters 10 to 17.
        if (it->Start < start || it->End > start + text.size()) continue;
        text.replace(it->Start - start, it->End - it->Start, kMaskedPassword);
    }
    return text;
}

engine::expr::TExpErrorContext TQueryStatement::ErrorContext() const {
    // Parse errors carry KESTRA_SQLPARSE and the handle's database name.
    return {engine::storage::KESTRA_SQLPARSE, databaseName_, {}};
}

void TQueryStatement::AddParameter(engine::expr::TExpToken& marker) {
    // Markers arrive in parse order, which is the index AssignParams binds each value to.
    parameters_.push_back(&marker);
}

}  // namespace engine::sql
