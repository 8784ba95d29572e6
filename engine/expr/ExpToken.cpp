// Expression nodes: buffer rules, copying and argument lists (see ExpToken.h).
#include "engine/expr/ExpToken.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "engine/storage/Locales.h"

namespace engine::expr {

// Called from const readers too, which is why value_ and valueUnmade_ are mutable. The bytes taken
// are the same kMinValueCapacity zeros an unmade buffer already reads as, so making the buffer
// changes nothing a reader sees.
void TExpToken::MakeValueBuffer() const {
    value_.assign_zeros(static_cast<std::size_t>(kMinValueCapacity));
    valueUnmade_ = false;
}

void TExpToken::Assign(const TExpToken& source) {
    if (&source == this) return;
    Text = source.Text;
    Kind = source.Kind;
    Code = source.Code;
    OptimizeLevel = source.OptimizeLevel;
    EstimatedRecords = source.EstimatedRecords;
    EstimatedBytes = source.EstimatedBytes;
    AndDepth = source.AndDepth;
    // The names' characters only, not their whole fixed buffers.
    Name.assign(source.Name.view());
    FieldNumber = source.FieldNumber;
    TableName.assign(source.TableName.view());
    Source = source.Source;
    OwnerQuery = source.OwnerQuery;
    // The flag goes with the buffer, so a copy of a node that never held a value stays unmade and
    // still reads as kMinValueCapacity zeros.
    value_ = source.value_;
    valueUnmade_ = source.valueUnmade_;
    IsNull = source.IsNull;
    PrefixLength = source.PrefixLength;
    CaseInsensitive = source.CaseInsensitive;
    Reserved = source.Reserved;
    DataType = source.DataType;
    SubType = source.SubType;
    Size = source.Size;
    Scale = source.Scale;
    Parent = source.Parent;
    Left = source.Left;
    Right = source.Right;
    Arguments = source.Arguments;
}

void TExpToken::AssignValue(const TExpToken& source) {
    if (&source == this) return;
    value_ = source.value_;
    valueUnmade_ = source.valueUnmade_;
    IsNull = source.IsNull;
    DataType = source.DataType;
    SubType = source.SubType;
    Size = source.Size;
    Scale = source.Scale;
}

// Traced: n 10 on an unmade buffer returns at once; n 10 on a 2000-byte buffer shrinks it to 1016;
// n 2000 on a 1016-byte buffer grows it to 2000; n 1500 on that buffer leaves it at 2000. A
// release (n <= 0) leaves valueUnmade_ false, so ValueCapacity then reports 0, not the minimum.
void TExpToken::ReserveValueBuffer(std::int32_t n) {
    if (n <= 0) {
        value_.resize(0);
        valueUnmade_ = false;
        return;
    }
    // An unmade buffer already reads as exactly the minimum.
    if (valueUnmade_ && n <= kMinValueCapacity) return;
    if (valueUnmade_) MakeValueBuffer();
    const std::size_t wanted = static_cast<std::size_t>(std::max(n, kMinValueCapacity));
    if (n <= kMinValueCapacity) {
        // Exactly the minimum: grow a released buffer, shrink a larger one.
        value_.resize(wanted);
    } else if (value_.size() < wanted) {
        value_.resize(wanted);
    }
}

void TExpToken::SetValueSize(std::int32_t n) {
    // An unchanged Size skips the reserve, so setting the same small size again does not cut a
    // buffer grown past the minimum back to it.
    if (n == Size) return;
    ReserveValueBuffer(n);
    Size = n;
}

TExpToken* TExpToken::GetArgument(std::int32_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= Arguments.size()) return nullptr;
    return Arguments[static_cast<std::size_t>(i)];
}

void TExpToken::SetArgument(std::int32_t i, TExpToken* node) {
    if (i < 0) return;
    const auto index = static_cast<std::size_t>(i);
    if (Arguments.size() <= index) Arguments.resize(index + 1, nullptr);
    Arguments[index] = node;
}

std::string_view TExpToken::StringValue() const {
    // Size 1 is the empty string and an unmade buffer holds no characters, so both give an empty
    // view without making the buffer. For "hello", Size 6 gives limit 5 and, with no 0 among those
    // bytes, all 5 characters; an earlier 0 ends the view there.
    if (valueUnmade_ || value_.empty() || Size <= 1) return {};
    const std::size_t limit = std::min(static_cast<std::size_t>(Size - 1), value_.size());
    const auto* begin = reinterpret_cast<const char*>(value_.data());
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, limit));
    return {begin, end != nullptr ? static_cast<std::size_t>(end - begin) : limit};
}

void TExpToken::SetStringValue(std::string_view text) {
    // The limit keeps text.size() + 1 within int32, the type of Size.
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("expression value too long");
    }
    const auto size = static_cast<std::int32_t>(text.size() + 1);
    // Passing the current capacity when it is larger keeps a short string from shrinking a big
    // buffer to the minimum. A released buffer (capacity 0) is reserved at size, and so gets at
    // least kMinValueCapacity bytes.
    ReserveValueBuffer(std::max(size, ValueCapacity()));
    // ReserveValueBuffer returns early for an unmade buffer when size fits the minimum, so the
    // buffer is made here before the write.
    if (valueUnmade_) MakeValueBuffer();
    if (!text.empty()) std::memcpy(value_.data(), text.data(), text.size());
    value_[text.size()] = 0;
    Size = size;
}

bool TExpToken::SameNode(const TExpToken& other) const {
    if (Kind != other.Kind || Code != other.Code ||
        !engine::storage::SameShortText(Name, other.Name) ||
        !engine::storage::SameShortText(TableName, other.TableName) ||
        PrefixLength != other.PrefixLength || CaseInsensitive != other.CaseInsensitive ||
        Reserved != other.Reserved || DataType != other.DataType || SubType != other.SubType ||
        Size != other.Size || Scale != other.Scale) {
        return false;
    }
    if (Kind != TExpTokenKind::Constant) return true;
    if (IsNull != other.IsNull) return false;
    // Size 0 or below leaves no bytes to compare, so equal fields are enough.
    if (Size <= 0) return true;
    // Size bytes of both values; bytes beyond a buffer (and an unmade buffer's) count as zero.
    const auto byteAt = [](const TExpToken& node, std::int32_t i) -> std::uint8_t {
        if (node.valueUnmade_ || static_cast<std::size_t>(i) >= node.value_.size()) return 0;
        return node.value_[static_cast<std::size_t>(i)];
    };
    for (std::int32_t i = 0; i < Size; ++i) {
        if (byteAt(*this, i) != byteAt(other, i)) return false;
    }
    return true;
}

}  // namespace engine::expr
