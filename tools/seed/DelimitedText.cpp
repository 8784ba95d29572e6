// The reader of the shipped tables' text files (DelimitedText.h): one pass over the text with a
// position and the current line, a record at a time.
#include "tools/seed/DelimitedText.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tools::seed {

namespace {

// Removed only once, by the constructor, when the text starts with it; the same bytes later in the
// text are read as ordinary characters.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kSeparator = ',';
constexpr char kQuote = '"';
// What a line break inside a quoted value becomes.
constexpr std::string_view kStoredLineBreak = "\r\n";

// Builds the message as "source:line: what" and throws it as an ESeedError, so every refusal of
// the reader names where it happened.
[[noreturn]] void Fail(std::string_view source, std::size_t line, std::string_view what) {
    std::ostringstream text;
    text << source << ":" << line << ": " << what;
    throw ESeedError(text.str());
}

// Holds only views of the text and of the source name, so both must outlive the reader;
// ParseDelimitedText builds and uses it within one expression.
class TReader {
  public:
    TReader(std::string_view text, std::string_view source) : text_(text), source_(source) {
        if (text_.starts_with(kByteOrderMark)) text_.remove_prefix(kByteOrderMark.size());
    }

    // A blank line reads as one empty value with no quotes and is dropped. After reading, the
    // first record sets the column count, and any record with another count fails at its own
    // starting line, e.g. a lone "x" under the header "a,b" gives "1 values where the header names
    // 2".
    std::vector<TTextRecord> Records() {
        std::vector<TTextRecord> records;
        while (pos_ < text_.size()) {
            TTextRecord record = NextRecord();
            // A line holding only "" also yields one empty value, but quoted_ keeps it as a
            // record.
            const bool blank = record.Values.size() == 1 && record.Values[0].empty() && !quoted_;
            if (!blank) records.push_back(std::move(record));
        }
        if (records.empty()) Fail(source_, 1, "no header line");
        const std::size_t columns = records.front().Values.size();
        for (const TTextRecord& record : records) {
            if (record.Values.size() != columns) {
                std::ostringstream what;
                what << record.Values.size() << " values where the header names " << columns;
                Fail(source_, record.Line, what.str());
            }
        }
        return records;
    }

  private:
    // A line break at the position: its length (1 for LF, 2 for CR LF), else 0.
    std::size_t LineBreakAt(std::size_t pos) const {
        // A lone CR is not a line break here, so an unquoted value keeps it as a character.
        if (pos < text_.size() && text_[pos] == '\n') return 1;
        if (pos + 1 < text_.size() && text_[pos] == '\r' && text_[pos + 1] == '\n') return 2;
        return 0;
    }

    TTextRecord NextRecord() {
        TTextRecord record;
        // Taken before the values are read, so a record whose quoted value spans lines reports the
        // line it starts on.
        record.Line = line_;
        quoted_ = false;
        for (;;) {
            record.Values.push_back(NextValue());
            // Text ending without a final line break still ends the record.
            if (pos_ >= text_.size()) return record;
            if (text_[pos_] == kSeparator) {
                ++pos_;
                continue;
            }
            // NextValue stops only at a separator, a line break or the end.
            pos_ += LineBreakAt(pos_);
            ++line_;
            return record;
        }
    }

    std::string NextValue() {
        // A quote starts a quoted value only as the value's first character.
        if (pos_ < text_.size() && text_[pos_] == kQuote) return QuotedValue();
        std::string value;
        while (pos_ < text_.size() && text_[pos_] != kSeparator && LineBreakAt(pos_) == 0) {
            if (text_[pos_] == kQuote)
                Fail(source_, line_, "a double quote inside an unquoted value");
            value.push_back(text_[pos_++]);
        }
        return value;
    }

    std::string QuotedValue() {
        quoted_ = true;
        // Kept so a value left open at the end of the text is reported where it was opened, not at
        // the last line.
        const std::size_t opened = line_;
        ++pos_;
        std::string value;
        for (;;) {
            if (pos_ >= text_.size()) Fail(source_, opened, "a quoted value is never closed");
            if (text_[pos_] == kQuote) {
                // A doubled quote is one quote in the value: "a""b" reads as a"b.
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == kQuote) {
                    value.push_back(kQuote);
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                // After the closing quote only a separator, a line break or the end may follow.
                if (pos_ < text_.size() && text_[pos_] != kSeparator && LineBreakAt(pos_) == 0) {
                    Fail(source_, line_, "text after the closing quote of a value");
                }
                return value;
            }
            // Both LF and CR LF inside a quoted value become CR LF, and the line count still
            // advances so later records keep their true line numbers.
            if (const std::size_t lineBreak = LineBreakAt(pos_); lineBreak > 0) {
                value += kStoredLineBreak;
                pos_ += lineBreak;
                ++line_;
                continue;
            }
            value.push_back(text_[pos_++]);
        }
    }

    std::string_view text_;
    std::string_view source_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // The record being read has a quoted value (so an empty one is not a blank line).
    bool quoted_ = false;
};

}  // namespace

std::vector<TTextRecord> ParseDelimitedText(std::string_view text, std::string_view source) {
    return TReader(text, source).Records();
}

std::vector<TTextRecord> ReadDelimitedFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // Opened in binary so CR LF reaches the reader unchanged.
    std::ifstream in(file, std::ios::binary);
    if (error || !in) throw ESeedError(file.string() + ": cannot be read");
    // The file's size from the file system sizes the buffer; a read that cannot fill it is refused
    // with the same message as a file that cannot be opened.
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        throw ESeedError(file.string() + ": cannot be read");
    }
    return ParseDelimitedText(text, file.string());
}

}  // namespace tools::seed
