// Filter preparation: folding of column-free parts, prefix and case-insensitive compares, the
// CaseInsensitive hints, and what a prepared tree evaluates to on real rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/storage/EngineErrors.h"

namespace engine::expr {
namespace {

using DT = TFieldDataType;

// A table of a few columns with one current row (a column without a value is NULL).
struct TFilterTable : TExpOwner, TExpColumnSource {
    struct TColumn {
        DT Type;
        std::int32_t Size;
        std::vector<std::uint8_t> Value;
    };
    TExpErrorContext ErrorContext() const override {
        return {engine::storage::KESTRA_INVALIDFILTER, "Banco", "Clientes"};
    }
    bool BindColumn(TExpToken& column) override {
        const auto found = Columns.find(column.Name.str());
        if (found == Columns.end()) return false;
        column.FieldNumber = static_cast<std::uint16_t>(std::distance(Columns.begin(), found) + 1);
        column.Source = this;
        column.DataType = found->second.Type;
        column.Size = found->second.Size;
        return true;
    }
    void ReadColumnValue(TExpToken& column, const std::uint8_t* /*record*/) override {
        const TColumn& c = Columns.at(column.Name.str());
        column.IsNull = c.Value.empty();
        if (column.IsNull) {
            std::memset(column.Value(), 0, 16);
            return;
        }
        std::memcpy(column.Value(), c.Value.data(), c.Value.size());
        if (c.Type == DT::String) column.Size = static_cast<std::int32_t>(c.Value.size());
    }
    void SetText(const std::string& name, const char* text) {
        auto& value = Columns.at(name).Value;
        value.clear();
        if (text != nullptr) value.assign(text, text + std::strlen(text) + 1);
    }
    template <class T>
    void SetNumber(const std::string& name, T number) {
        auto& value = Columns.at(name).Value;
        value.resize(sizeof number);
        std::memcpy(value.data(), &number, sizeof number);
    }

    std::map<std::string, TColumn> Columns = {
        {"Nome", {DT::String, 41, {}}},     {"Codigo", {DT::Integer, 4, {}}},
        {"Pequeno", {DT::SmallInt, 2, {}}}, {"Valor", {DT::Float, 8, {}}},
        {"Ativo", {DT::Boolean, 2, {}}},
    };
};

TExpTreePtr Check(std::string_view text, TFilterTable& table) {
    TExpressionParser parser;
    parser.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    parser.ContextText = "filter expression";
    parser.LoadText(text);
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(TParseFlags::Conditions));
    TExpressionVerifier verifier;
    verifier.ErrorCode = engine::storage::KESTRA_INVALIDFILTER;
    verifier.TableName = "Clientes";
    verifier.ContextText = "filter expression";
    verifier.SetColumnCallback(&table);
    verifier.VerifyExpression(tree.get(), false, true);
    return tree;
}

// A constant's value with its type: 'text', 15 (integer), 15s (smallint), 15F (float), TRUE,
// NULL.
std::string ShowConstant(const TExpToken& node) {
    if (node.IsNull) return "NULL";
    char buffer[32];
    switch (node.DataType) {
        case DT::String:
            return "'" + std::string(node.StringValue()) + "'";
        case DT::Boolean:
            return node.ReadValue<std::uint16_t>() != 0 ? "TRUE" : "FALSE";
        case DT::SmallInt:
            return std::to_string(node.ReadValue<std::int16_t>()) + "s";
        case DT::Integer:
            return std::to_string(node.ReadValue<std::int32_t>());
        case DT::LargeInt:
            return std::to_string(node.ReadValue<std::int64_t>()) + "L";
        case DT::Float:
            std::snprintf(buffer, sizeof buffer, "%g", node.ReadValue<double>());
            return std::string(buffer) + "F";
        default:
            return "?";
    }
}

// The prepared tree as text: constants show their values, and an operator shows "#n" for a
// compare node of prefix length n and "i" when it carries the CaseInsensitive flag.
std::string Show(const TExpToken* tree) {
    const TExpTreePtr copy(CopyExpressionTree(tree));
    std::vector<TExpToken*> work{copy.get()};
    while (!work.empty()) {
        TExpToken* n = work.back();
        work.pop_back();
        if (n == nullptr) continue;
        if (n->Kind == TExpTokenKind::Constant) n->Text = ShowConstant(*n);
        if (n->Kind == TExpTokenKind::Compare) n->Text += "#" + std::to_string(n->PrefixLength);
        if (n->CaseInsensitive) n->Text += "i";
        work.push_back(n->Left);
        work.push_back(n->Right);
        work.insert(work.end(), n->Arguments.begin(), n->Arguments.end());
    }
    return ExpressionToText(copy.get());
}

struct TPrepareCase {
    const char* text;
    bool caseInsensitive;
    bool noPartialCompare;
    const char* expected;
};

TEST(FilterPrepare, RewritesFiltersForTheOptimiser) {
    const TPrepareCase cases[] = {
        // Prefix compares of "*" patterns, and the whole text with the no-partial option.
        {"Nome = 'Ab*'", false, false, "Nome =#2 'Ab'"},
        {"Nome <> 'Ab**'", false, false, "Nome <>#2 'Ab'"},
        {"Nome = 'Ab*'", false, true, "Nome =#0 'Ab*'"},
        {"Nome = '*'", false, false, "TRUE = TRUE"},
        {"Nome <> '**'", false, false, "TRUE <> TRUE"},
        {"Nome = 'A*b'", false, false, "Nome = 'A*b'"},
        {"Nome = 'A*b'", true, false, "Nome =#0i 'A*b'"},
        {"Nome = 'abc'", true, false, "Nome =#0i 'abc'"},
        {"Nome = 'abc'", false, false, "Nome = 'abc'"},
        {"Nome = 'Ab*'", true, false, "Nome =#2i 'Ab'"},
        {"Nome > 'Ab*'", false, false, "Nome > 'Ab*'"},
        // LIKE with a plain prefix becomes a prefix compare; other patterns stay LIKE.
        {"Nome LIKE 'ab%'", false, false, "Nome LIKE#2 'ab'"},
        {"Nome NOT LIKE 'ab%'", false, false, "Nome NOT LIKE#2 'ab'"},
        // Two "%" do not match an empty rest, so the pattern is left to LIKE.
        {"Nome NOT LIKE 'ab%%'", false, false, "Nome NOT LIKE 'ab%%'"},
        {"Nome LIKE '%'", false, false, "Nome LIKE '%'"},
        {"Nome LIKE 'a%b%'", false, false, "Nome LIKE 'a%b%'"},
        {"Nome LIKE 'a_%'", false, false, "Nome LIKE 'a_%'"},
        {"Nome LIKE 'ab!%%' ESCAPE '!'", false, false, "Nome LIKE#3 'ab%'"},
        {"Nome LIKE 'a!%b%' ESCAPE '!'", false, false, "Nome LIKE#3 'a%b'"},
        {"Nome LIKE '!%' ESCAPE '!'", false, false, "Nome LIKE '!%' '!'"},
        {"Nome LIKE 'a!%b' ESCAPE '!'", false, false, "Nome LIKE 'a!%b' '!'"},
        // CaseInsensitive hints of UPPER and LOWER calls of the same function.
        {"UPPER(Nome) = UPPER('x')", false, false, "UPPER(Nome) =i 'X'"},
        {"UPPER(Nome) = LOWER('X')", false, false, "UPPER(Nome) = 'x'"},
        {"LOWER(Nome) LIKE LOWER('AB%')", false, false, "LOWER(Nome) LIKE#2i 'ab'"},
        {"UPPER(Nome) IN (UPPER('a'), UPPER('b'))", false, false, "UPPER(Nome) INi ('A' , 'B')"},
        {"UPPER(Nome) IN (UPPER('a'), 'b')", false, false, "UPPER(Nome) IN ('A' , 'b')"},
        // Folding of column-free parts into constants of the column side's type.
        {"-5 < Codigo", false, false, "-5 < Codigo"},
        {"NOT (1 = 2)", false, false, "TRUE"},
        {"Codigo > 10 + 5", false, false, "Codigo > 15"},
        {"Valor > 10 + 5", false, false, "Valor > 15F"},
        // Only a value the column's type holds exactly takes that type; any other keeps its
        // own, so the comparison keeps its meaning.
        {"Pequeno > 100000", false, false, "Pequeno > 100000"},
        {"Pequeno BETWEEN -100000 AND 2 * 3", false, false, "Pequeno BETWEEN -100000 AND 6s"},
        {"Codigo = 7.5", false, false, "Codigo = 7.5F"},
        {"Codigo = 14 / 2", false, false, "Codigo = 7"},
        {"Valor IN (2, 7.5)", false, false, "Valor IN (2F , 7.5F)"},
        {"Codigo IN (1 + 1, Pequeno)", false, false, "Codigo IN (2 , Pequeno)"},
        {"Codigo + 2 * 3 > 0", false, false, "Codigo + 6 > 0"},
        {"Ativo AND NOT Ativo OR 1 = 1", false, false, "Ativo AND NOT Ativo OR TRUE"},
        {"SUBSTRING(Nome FROM 1 + 1 FOR 3) = 'bc'", false, false, "SUBSTRING(Nome,2,3) = 'bc'"},
        {"Nome = NULL", false, false, "Nome = NULL"},
    };
    for (const TPrepareCase& c : cases) {
        SCOPED_TRACE(c.text);
        TFilterTable table;
        TExpTreePtr tree = Check(c.text, table);
        const std::string before = ExpressionToText(tree.get());
        TExpTreePtr prepared =
            PrepareFilterTree(tree.get(), &table, 0, c.caseInsensitive, c.noPartialCompare);
        ASSERT_NE(prepared, nullptr);
        EXPECT_EQ(Show(prepared.get()), c.expected);
        EXPECT_EQ(ExpressionToText(tree.get()), before);  // the source tree is left as it is
    }
}

// A prepared tree gives every row the same truth as the source tree, wherever preparing keeps
// the meaning (folding, LIKE prefixes, hints).
TEST(FilterPrepare, PreparedTreesSelectTheSameRows) {
    const char* filters[] = {
        "Nome LIKE 'ab%'",
        "Nome NOT LIKE 'ab%'",
        "Nome LIKE 'ab%%'",
        "Nome NOT LIKE 'ab%%'",
        "Nome LIKE 'ab!%%' ESCAPE '!'",
        "Nome LIKE 'a!%b%' ESCAPE '!'",
        "LOWER(Nome) LIKE LOWER('AB%')",
        "UPPER(Nome) IN (UPPER('abc'), UPPER('x'))",
        "Codigo > 10 + 5 AND NOT (Pequeno < -100000)",
        "Pequeno BETWEEN -100000 AND 2 * 3 OR Valor >= 2.5 * 2",
        "Ativo OR Codigo IN (1 + 1, 7)",
        "Pequeno = 100000",
        "Pequeno < 100000",
        "Pequeno >= -100000",
        "Pequeno <> 40000 AND Pequeno > -40000",
        "Codigo = 7.5",
        "Codigo < 7.5",
        "Codigo > 6.5",
        "Codigo IN (7.5, 3)",
        "Codigo BETWEEN 2.5 AND 7",
        "Codigo NOT BETWEEN 2.5 AND 15.5",
    };
    struct TRow {
        const char* nome;
        std::int32_t codigo;
        std::int16_t pequeno;
        double valor;
        bool ativo;
    };
    const TRow rows[] = {
        {"abc", 2, -5, 5.0, false}, {"ab%x", 16, 6, 1.0, true},    {"a%bc", 15, 7, 4.9, false},
        {"ABD", 7, 0, 5.1, false},  {nullptr, 0, 32767, -1, true}, {"", 20, -32768, 0, false},
        {"ab", 3, 1, 2.0, true},
    };
    for (const char* filter : filters) {
        SCOPED_TRACE(filter);
        TFilterTable table;
        TExpTreePtr tree = Check(filter, table);
        TExpTreePtr prepared = PrepareFilterTree(tree.get(), &table, 0, false, false);
        ASSERT_NE(prepared, nullptr);
        for (const TRow& row : rows) {
            table.SetText("Nome", row.nome);
            table.SetNumber("Codigo", row.codigo);
            table.SetNumber("Pequeno", row.pequeno);
            table.SetNumber("Valor", row.valor);
            table.SetNumber<std::uint16_t>("Ativo", row.ativo ? 1 : 0);
            EvaluateExpression(tree.get(), nullptr, &table, 0);
            EvaluateExpression(prepared.get(), nullptr, &table, 0);
            EXPECT_EQ(prepared->IsNull, tree->IsNull) << (row.nome ? row.nome : "NULL");
            EXPECT_EQ(prepared->ReadValue<std::uint16_t>(), tree->ReadValue<std::uint16_t>())
                << (row.nome ? row.nome : "NULL");
        }
    }
}

// A constant part whose evaluation fails raises the filter error while preparing, and leaves
// nothing of the new tree behind.
TEST(FilterPrepare, FoldingErrorsPassOn) {
    for (const char* filter : {"Valor > SQRT(-1)", "Nome = 'a' AND Valor IN (1, SQRT(-4))"}) {
        SCOPED_TRACE(filter);
        TFilterTable table;
        TExpTreePtr tree = Check(filter, table);
        try {
            (void)PrepareFilterTree(tree.get(), &table, 0, false, false);
            ADD_FAILURE() << "no error";
        } catch (const engine::storage::EKESTRAEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), engine::storage::KESTRA_INVALIDFILTER);
        }
    }
}

// Constants taken from outside the table (a join's other row, a parameter) are evaluated again
// before each evaluation of the filter; other constants keep their values.
TEST(FilterPrepare, ConstantsWithASourceAreEvaluatedAgain) {
    TFilterTable outer;  // the other table whose current row supplies the values
    TFilterTable table;
    TExpTreePtr source = Check("Codigo * 2", outer);
    TExpTreePtr textSource = Check("UPPER(Nome)", outer);
    TExpTreePtr tree = Check("Pequeno > 1 AND Codigo IN (3, 4) AND Nome = 'x'", table);
    TExpTreePtr prepared = PrepareFilterTree(tree.get(), &table, 0, true, false);
    // Pequeno > [source] AND Codigo IN (3, [source]) AND Nome = [text source]
    TExpToken* pequenoBound = prepared->Left->Left->Right;
    TExpToken* inItem = prepared->Left->Right->GetArgument(2);
    TExpToken* nomeValue = prepared->Right->Right;
    pequenoBound->ConstantSource = source.get();
    inItem->ConstantSource = source.get();
    nomeValue->ConstantSource = textSource.get();
    for (const std::int32_t codigo : {7, 40000}) {
        outer.SetNumber("Codigo", codigo);
        outer.SetText("Nome", "abc");
        PreEvaluateConstants(prepared.get(), &outer, 0);
        // 80,000 is no smallint: it keeps its own type instead of becoming 32,767.
        const std::string pequeno = codigo == 7 ? "14s" : "80000";
        const std::string item = std::to_string(codigo * 2);
        EXPECT_EQ(Show(prepared.get()),
                  "Pequeno > " + pequeno + " AND Codigo IN (3 , " + item + ") AND Nome =#0i 'ABC'");
    }
}

// Where preparing changes the meaning on purpose (prefix "*" patterns, the case-insensitive
// option), the prepared filter selects the rows of an equivalent plain expression.
TEST(FilterPrepare, PreparedTextComparesMeanTheirPlainForms) {
    struct TEquivalence {
        const char* filter;
        bool caseInsensitive;
        bool noPartialCompare;
        const char* plain;
    };
    const TEquivalence cases[] = {
        {"Nome = 'ab*'", false, false, "Nome LIKE 'ab%'"},
        {"Nome <> 'ab*'", false, false, "Nome NOT LIKE 'ab%'"},
        {"Nome = 'ab*'", false, true, "Nome = 'ab*'"},
        {"Nome = 'AB*'", true, false, "UPPER(Nome) LIKE 'AB%'"},
        {"Nome = 'aBc'", true, false, "UPPER(Nome) = 'ABC'"},
        {"Nome <> 'aBc'", true, false, "UPPER(Nome) <> 'ABC'"},
        {"Nome = 'a*b'", true, false, "UPPER(Nome) = 'A*B'"},
    };
    const char* names[] = {"abc", "ABC", "abd", "ab", "a", "ab*", "a*b", "xabc", "", nullptr};
    for (const TEquivalence& c : cases) {
        SCOPED_TRACE(c.filter);
        TFilterTable table;
        TExpTreePtr tree = Check(c.filter, table);
        TExpTreePtr prepared =
            PrepareFilterTree(tree.get(), &table, 0, c.caseInsensitive, c.noPartialCompare);
        TExpTreePtr plain = Check(c.plain, table);
        for (const char* name : names) {
            table.SetText("Nome", name);
            EvaluateExpression(prepared.get(), nullptr, &table, 0);
            EvaluateExpression(plain.get(), nullptr, &table, 0);
            const bool passes = !prepared->IsNull && prepared->ReadValue<std::uint16_t>() != 0;
            const bool expected = !plain->IsNull && plain->ReadValue<std::uint16_t>() != 0;
            EXPECT_EQ(passes, expected) << (name != nullptr ? name : "NULL");
        }
    }
}

// Whether two trees are alike node for node: the fields a copy keeps, the value's bytes, and
// the same operands and arguments.
bool SameTree(const TExpToken* a, const TExpToken* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (!a->SameNode(*b) || a->Text != b->Text || a->IsNull != b->IsNull ||
        a->FieldNumber != b->FieldNumber || a->Source != b->Source ||
        a->OwnerQuery != b->OwnerQuery || a->Parent != b->Parent ||
        a->ValueCapacity() != b->ValueCapacity() ||
        (a->ValueCapacity() > 0 &&
         std::memcmp(a->Value(), b->Value(), static_cast<std::size_t>(a->ValueCapacity())) != 0) ||
        a->Arguments.size() != b->Arguments.size() || !SameTree(a->Left, b->Left) ||
        !SameTree(a->Right, b->Right)) {
        return false;
    }
    for (std::size_t i = 0; i < a->Arguments.size(); ++i) {
        if (!SameTree(a->Arguments[i], b->Arguments[i])) return false;
    }
    return true;
}

// The operands of the ANDs of a prepared tree, left to right.
void AndedOperands(const TExpToken* node, std::vector<const TExpToken*>& parts) {
    if (node != nullptr && node->Kind == TExpTokenKind::Binary &&
        node->Code == TExpOperatorCode::And) {
        AndedOperands(node->Left, parts);
        AndedOperands(node->Right, parts);
        return;
    }
    parts.push_back(node);
}

// A condition prepared in parts gives the tree the preparation gives, node for node, and parts
// that read as the prepared tree's ANDed operands; leaving a part out drops it and the AND that
// held it.
TEST(FilterPrepare, APreparationInPartsIsThePreparedTree) {
    struct TPartsCase {
        const char* text;
        const char* withoutFirst;  // the prepared tree without its first ANDed part
    };
    const TPartsCase cases[] = {
        {"Codigo = 1", ""},
        {"Codigo = 1 AND Nome = 'a'", "Nome = 'a'"},
        {"Nome = 'a' AND Codigo = 1 + 1", "Codigo = 2"},
        {"Codigo = 7.5 AND Pequeno = 100000 AND Pequeno = 3", "Pequeno = 100000 AND Pequeno = 3s"},
        {"1 = 1 AND Codigo = 3", "Codigo = 3"},
        {"Codigo = 3 AND (1 = 1 AND 2 = 2)", "TRUE"},
        {"3 = Codigo AND Nome = 'Ab*' AND Valor = 2", "Nome =#2 'Ab' AND Valor = 2F"},
        {"(Codigo = 3 AND Ativo) AND (Valor = 2 OR Ativo)", "Ativo AND (Valor = 2F OR Ativo)"},
        {"Nome = NULL AND Codigo = 2", "Codigo = 2"},
        {"UPPER(Nome) = UPPER('x') AND Codigo = Pequeno", "Codigo = Pequeno"},
        {"Codigo = 2 AND Ativo = TRUE AND NOT (Codigo = 3)", "Ativo = TRUE AND NOT Codigo = 3"},
        {"1 = 2", ""},
        // More parts than the object holds in place.
        {"Codigo = 1 AND Nome = 'a' AND Pequeno = 2 AND Valor = 3 AND Ativo AND Codigo = 4",
         "Nome = 'a' AND Pequeno = 2s AND Valor = 3F AND Ativo AND Codigo = 4"},
    };
    for (const TPartsCase& c : cases) {
        SCOPED_TRACE(c.text);
        TFilterTable table;
        TExpTreePtr tree = Check(c.text, table);
        const std::string before = ExpressionToText(tree.get());
        TExpTreePtr prepared = PrepareFilterTree(tree.get(), &table, 0, false, false);
        std::vector<const TExpToken*> operands;
        AndedOperands(prepared.get(), operands);
        {
            TAndedPreparation parts(tree.get(), &table, 0);
            ASSERT_EQ(parts.PartCount(), operands.size());
            for (std::size_t i = 0; i < operands.size(); ++i) {
                SCOPED_TRACE(i);
                ASSERT_NE(parts.PartNode(i), nullptr);
                EXPECT_TRUE(parts.PartNode(i)->SameNode(*operands[i]));
                EXPECT_TRUE(SameTree(parts.PartValue(i), operands[i]->Right));
            }
            const TExpTreePtr whole = parts.Take(false);
            EXPECT_TRUE(SameTree(whole.get(), prepared.get())) << Show(whole.get());
        }
        TAndedPreparation parts(tree.get(), &table, 0);
        parts.LeaveOut(0);
        const TExpTreePtr rest = parts.Take(true);
        EXPECT_EQ(rest == nullptr ? std::string() : Show(rest.get()), c.withoutFirst);
        EXPECT_EQ(ExpressionToText(tree.get()), before);  // the source tree is left as it is
    }
    // A part whose fold fails raises the filter error, as the preparation does.
    TFilterTable table;
    TExpTreePtr tree = Check("Codigo = 1 AND Valor = SQRT(-1)", table);
    EXPECT_THROW(TAndedPreparation(tree.get(), &table, 0), engine::storage::EKESTRAEngineError);
}

}  // namespace
}  // namespace engine::expr
