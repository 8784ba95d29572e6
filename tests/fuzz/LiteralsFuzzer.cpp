// Fuzz target for the engine's literal formats, the pt-BR user formats and the value-buffer
// conversions, each parser against its formatter: whatever a parser accepts, the formatter
// writes as a text the parser accepts again and that formats to the same text (the formats may
// drop what they do not show, such as the milliseconds of a time without seconds, but only
// once). Exact values go round exactly: a currency amount and a day number through their
// literals, a currency amount through a BCD record. A refusal is the platform's conversion
// error (or a false answer), never another exception or a read outside the text.
//
// The input is the text; its first bytes are also read as raw values (day number, float,
// currency, BCD record, an older table's BCD form).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Conversions.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using namespace engine::storage;
using platform::EConvertError;
using T = TFieldDataType;

// Parse, format, parse and format again: the two texts agree, and the second parse succeeds.
template <class Value>
void RoundTrip(std::string_view text, const std::function<Value(std::string_view)>& parse,
               const std::function<std::string(Value)>& format) {
    std::string once;
    try {
        once = format(parse(text));
    } catch (const EConvertError&) {
        return;
    }
    std::string twice;
    try {
        twice = format(parse(once));
    } catch (const EConvertError&) {
        fuzzfiles::Check(false);
    }
    fuzzfiles::Check(twice == once);
}

// A value buffer of the text converted from a string to the type and back, twice: the second
// text is the first.
void ConvertRoundTrip(std::string_view text, T type, std::size_t size, int scale) {
    constexpr std::size_t kBuffer = 600;
    auto toType = [&](std::string_view from, std::vector<unsigned char>& buffer) {
        buffer.assign(kBuffer, 0);
        std::memcpy(buffer.data(), from.data(), std::min(from.size(), kBuffer - 1));
        return ConvertFieldValue(T::String, kBuffer, buffer, scale, size, type);
    };
    auto toText = [&](std::vector<unsigned char>& buffer) {
        fuzzfiles::Check(ConvertFieldValue(type, size, buffer, scale, kBuffer - 1, T::String));
        fuzzfiles::Check(std::memchr(buffer.data(), 0, kBuffer) != nullptr);
        return std::string(reinterpret_cast<const char*>(buffer.data()));
    };
    std::vector<unsigned char> buffer;
    if (!toType(text, buffer)) return;
    const std::string once = toText(buffer);
    fuzzfiles::Check(toType(once, buffer));
    fuzzfiles::Check(toText(buffer) == once);
}

// The import's user formats: a text the parser takes is written by the export's formatter as a
// text the parser takes again.
void UserFormatRoundTrip(std::string_view text, T type) {
    static constexpr std::string_view kDate = "dd/mm/yyyy", kTime = "hh:mm:ss.zzz";
    constexpr std::size_t kBuffer = 256;
    auto parse = [&](std::string_view from, std::vector<unsigned char>& buffer) {
        buffer.assign(kBuffer, 0);
        std::memcpy(buffer.data(), from.data(), std::min(from.size(), kBuffer - 1));
        return ConvertUserDateTimeText(buffer, type, kDate, kTime);
    };
    auto format = [&](std::vector<unsigned char>& buffer) {
        fuzzfiles::Check(FormatUserDateTimeValue(buffer, type, kDate, kTime));
        return std::string(reinterpret_cast<const char*>(buffer.data()));
    };
    std::vector<unsigned char> buffer;
    if (!parse(text, buffer)) return;
    const std::string once = format(buffer);
    fuzzfiles::Check(parse(once, buffer));
    fuzzfiles::Check(format(buffer) == once);
}

template <class Value>
Value Raw(const std::uint8_t* data, std::size_t size) {
    Value value{};
    std::memcpy(&value, data, std::min(size, sizeof value));
    return value;
}

// The seeds: what the formatters write of a few values.
void WriteSeeds() {
    const platform::TFormatSettings& ptBr = platform::PtBrFormatSettings();
    const TDateTime moment = platform::EncodeDate(2022, 3, 15) + platform::EncodeTime(8, 5, 9, 500);
    const std::string seeds[] = {
        FormatDateLiteral(moment),
        FormatTimeLiteral(moment),
        FormatTimestampLiteral(moment),
        BooleanToText(true),
        FormatFloatLiteral(-1234.5e-7),
        FormatCurrencyLiteral(Currency::FromRaw(-12345678)),
        platform::DateTimeToStr(moment, ptBr),
        platform::FloatToStr(1234.5, ptBr),
        platform::CurrToStr(Currency::FromRaw(12345), ptBr),
        "1:05 PM",
        "$7FFF",
    };
    int n = 0;
    for (const std::string& seed : seeds) fuzzfiles::WriteSeed("literal-" + std::to_string(++n), seed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The engine's literal formats.
    RoundTrip<TDateTime>(text, ParseDateLiteral, FormatDateLiteral);
    RoundTrip<TDateTime>(text, ParseTimeLiteral, FormatTimeLiteral);
    RoundTrip<TDateTime>(text, ParseTimestampLiteral, FormatTimestampLiteral);
    RoundTrip<bool>(
        text, [](std::string_view t) { return ParseBooleanLiteral(t) != 0; }, BooleanToText);
    RoundTrip<double>(text, ParseFloatLiteral, FormatFloatLiteral);
    RoundTrip<Currency>(text, ParseCurrencyLiteral, FormatCurrencyLiteral);
    // The validators answer as the parsers do.
    fuzzfiles::Check(IsValidDateLiteral(text) == [&] {
        try {
            ParseDateLiteral(text);
            return true;
        } catch (const EConvertError&) {
            return false;
        }
    }());

    // The pt-BR user formats of the platform.
    const platform::TFormatSettings& ptBr = platform::PtBrFormatSettings();
    RoundTrip<TDateTime>(
        text, [&](std::string_view t) { return platform::StrToDate(t, ptBr); },
        [&](TDateTime v) { return platform::DateToStr(v, ptBr); });
    RoundTrip<TDateTime>(
        text, [&](std::string_view t) { return platform::StrToTime(t, ptBr); },
        [&](TDateTime v) { return platform::TimeToStr(v, ptBr); });
    RoundTrip<TDateTime>(
        text, [&](std::string_view t) { return platform::StrToDateTime(t, ptBr); },
        [&](TDateTime v) { return platform::DateTimeToStr(v, ptBr); });
    RoundTrip<double>(
        text, [&](std::string_view t) { return platform::StrToFloat(t, ptBr); },
        [&](double v) { return platform::FloatToStr(v, ptBr); });
    RoundTrip<Currency>(
        text, [&](std::string_view t) { return platform::StrToCurr(t, ptBr); },
        [&](Currency v) { return platform::CurrToStr(v, ptBr); });
    // The import's and export's formats.
    for (T type : {T::Date, T::Time, T::Timestamp}) UserFormatRoundTrip(text, type);

    // The value-buffer conversions from text and back.
    struct TTarget {
        T Type;
        std::size_t Size;
        int Scale;
    };
    for (const TTarget& target : {TTarget{T::Date, 4, 0}, TTarget{T::Boolean, 2, 0},
                                  TTarget{T::SmallInt, 2, 0}, TTarget{T::Integer, 4, 0},
                                  TTarget{T::Float, 8, 0}, TTarget{T::Bcd, 34, 2},
                                  TTarget{T::Time, 4, 0}, TTarget{T::Timestamp, 8, 0},
                                  TTarget{T::Word, 2, 0}, TTarget{T::LargeInt, 8, 0}})
        ConvertRoundTrip(text, target.Type, target.Size, target.Scale);

    // Raw values: a currency amount and a day number go round exactly.
    const auto amount = Currency::FromRaw(Raw<std::int64_t>(data, size));
    fuzzfiles::Check(ParseCurrencyLiteral(FormatCurrencyLiteral(amount)) == amount);
    const std::int32_t day = Raw<std::int32_t>(data, size);
    const TDateTime date = static_cast<TDateTime>(day);
    try {
        const std::string literal = FormatDateLiteral(date);
        fuzzfiles::Check(ParseDateLiteral(literal) == date);
    } catch (const EConvertError&) {
    }
    const double x = Raw<double>(data, size);
    RoundTrip<double>(FormatFloatLiteral(x), ParseFloatLiteral, FormatFloatLiteral);
    // A BCD record read from the bytes: refused, or its amount goes round through a record of
    // the converted precision.
    try {
        const Currency value = BcdToCurrency(Raw<TBcd>(data, size));
        TBcd bcd;
        fuzzfiles::Check(CurrencyToBcd(4, value, bcd));
        fuzzfiles::Check(BcdToCurrency(bcd) == value);
    } catch (const EConvertError&) {
    }
    try {
        OldBcdToCurrency(Raw<std::int64_t>(data, size));
    } catch (const EConvertError&) {
    }
    return 0;
}
