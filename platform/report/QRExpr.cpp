// The expression of a TQRExpr element (see QuickRep.h): a small recursive-descent evaluator.
//
//   expression := operand { "+" operand }
//   operand    := 'text' | number | field name | "(" expression ")"
//
// Field names are letters, digits and underscores, beginning with a letter or an underscore.
// Evaluation reads the fields as it goes; a syntax error names the element and the position.
#include <charconv>
#include <cmath>
#include <optional>

#include "platform/core/Exceptions.h"
#include "platform/report/QuickRep.h"

namespace platform::report {

namespace {

struct TValue {
    bool IsNumber = false;
    double Number = 0;
    std::string Text;  // the value as text (a null field: empty)
};

// 3.0 gives "3"; 2.5 gives "2,5"; values of 1e15 or more, or with a fraction, use the general
// format with 15 significant digits.
std::string NumberText(double v) {
    // Whole numbers without decimals, others with the pt-BR decimal comma.
    char buf[64];
    std::to_chars_result r{};
    if (std::fabs(v) < 1e15 && v == std::floor(v))
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

class TExpressionEvaluator {
  public:
    TExpressionEvaluator(const std::string& text, const std::string& element, TRowSource* source)
        : text_(text), element_(element), source_(source) {}

    // Text left after a complete expression fails: in "1 2" the parser stops after 1 and reports
    // the 2.
    std::string Run() {
        TValue v = Expression();
        SkipBlanks();
        if (pos_ != text_.size()) Fail("texto a mais");
        return v.Text;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        // The reported position is one-based: the character at pos_ 0 is position 1.
        throw Exception("Expressão inválida em " + element_ + " (posição " +
                        std::to_string(pos_ + 1) + ": " + what + "): " + text_);
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }
    bool Take(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Sums while both sides are numbers, otherwise concatenates texts, left to right: 1 + 2 + 'x'
    // gives "3x", but 'x' + 1 + 2 gives "x12" because once the left side is text it stays text.
    TValue Expression() {
        TValue left = Operand();
        while (Take('+')) {
            TValue right = Operand();
            if (left.IsNumber && right.IsNumber) {
                left.Number += right.Number;
                left.Text = NumberText(left.Number);
            } else {
                left.IsNumber = false;
                left.Text += right.Text;
            }
        }
        return left;
    }

    TValue Operand() {
        SkipBlanks();
        if (pos_ >= text_.size()) Fail("falta um operando");
        char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            TValue v = Expression();
            if (!Take(')')) Fail("falta \")\"");
            return v;
        }
        if (c == '\'') return Quoted();
        if (c >= '0' && c <= '9') return Number();
        if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return Field();
        // Fail never returns, so no value is needed after it.
        Fail("operando inesperado");
    }

    TValue Quoted() {
        TValue v;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) Fail("texto sem fim");
            char c = text_[pos_++];
            if (c == '\'') {
                // A doubled quote inside a text stands for one quote: 'it''s' gives it's.
                if (pos_ < text_.size() && text_[pos_] == '\'') {
                    v.Text += '\'';
                    ++pos_;
                    continue;
                }
                return v;
            }
            v.Text += c;
        }
    }

    TValue Number() {
        std::size_t start = pos_;
        // Only digits and dots are taken, and from_chars must use all of them: "1.2.3" fails,
        // while ".5" never reaches here because an operand must start with a digit.
        while (pos_ < text_.size() && ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.'))
            ++pos_;
        TValue v;
        v.IsNumber = true;
        auto r = std::from_chars(text_.data() + start, text_.data() + pos_, v.Number);
        if (r.ec != std::errc() || r.ptr != text_.data() + pos_) Fail("número inválido");
        v.Text = NumberText(v.Number);
        return v;
    }

    TValue Field() {
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                ++pos_;
            else
                break;
        }
        // The name ends at the first character that is not a letter, digit or underscore, so in
        // "a.b" the name is "a" and ".b" is left over.
        std::string name = text_.substr(start, pos_ - start);
        if (source_ == nullptr) Fail("o campo " + name + " não tem de onde ser lido");
        TFieldValue field = source_->FieldValue(name);
        TValue v;
        // A null field is empty non-numeric text, so a null field + 1 gives "1" as text, not a
        // number.
        if (!field.IsNull) {
            v.Text = field.Text;
            v.IsNumber = field.IsNumber;
            v.Number = field.Number;
        }
        return v;
    }

    // The evaluator keeps references to the expression and element name, so it must not outlive
    // those strings; PrintText builds and runs it in one statement.
    const std::string& text_;
    const std::string& element_;
    TRowSource* source_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string TQRExpr::PrintText(TPrintContext& context) {
    // A blank expression prints nothing and needs no row source.
    if (Expression.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    // The element's own bound source wins over the band's.
    TRowSource* source = BoundSource() != nullptr ? BoundSource() : context.BandSource;
    // The class name stands in for an unnamed element in error messages.
    std::string name = Name().empty() ? ClassName() : Name();
    return TExpressionEvaluator(Expression, name, source).Run();
}

}  // namespace platform::report
