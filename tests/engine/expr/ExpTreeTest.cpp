// Expression tree routines: containment tests and finders, tree equality, the small rewrites,
// aggregate names, prefix patterns, and trees far deeper than the grammar builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/EngineErrors.h"

namespace engine::expr {
namespace {

using F = TParseFlags;
// The five flags together let every test text use aggregates, the star, conditions, parameters and
// qualified names in one parse mode.
constexpr F kAll = F::Aggregates | F::Star | F::Conditions | F::Parameters | F::QualifiedNames;

// Parses one expression and returns it owned by a TExpTreePtr, so each test's tree is freed when
// the pointer goes out of scope.
TExpTreePtr Parse(std::string_view text) {
    TExpressionParser p;
    p.ContextText = "SQL statement";
    p.LoadText(text);
    // Reads the first token before ParseExpression is called, because the parse begins from the
    // token already loaded.
    p.NextToken();
    return TExpTreePtr(p.ParseExpression(kAll));
}

// Runs each text through all six Contains predicates and both finders, then covers the
// compare-node rule and null input.
TEST(ExpTree, ContainmentTestsAndFinders) {
    struct Case {
        std::string text;
        std::string answers;  // Not, Column, ColumnOutsideAggregate, Constant, TextSearch,
                              // Aggregate as 0/1
        std::string firstColumn;
        // The Text of the node FindLastPositionedNode returns; an empty string here means that
        // node's Text is empty.
        std::string lastNode;
    };
    // Worked rows: "SUM(a) > 1" finds a column but none outside the aggregate (010101). "COUNT(*)
    // + b" reports "*" as its first column and has a column outside the aggregate through b. "CASE
    // WHEN x THEN MAX(y) END" has one through x.
    const std::vector<Case> cases = {
        {"a = 1", "011100", "a", "1"},
        {"NOT x", "111000", "x", "x"},
        {"-(NOT x) = 1", "011100", "x", "1"},  // a sign answers by its own code
        {"SUM(a) > 1", "010101", "a", "1"},
        {"COUNT(*) + b", "011001", "*", "b"},
        {"1 + 2 * 3", "000100", "", "3"},
        {"TEXTSEARCH('a' IN b) AND c IS NULL", "011110", "b", ""},
        {"x IN (1, 2) OR y", "011100", "x", "y"},
        {"UPPER(t.a) LIKE 'x%' AND -b > c", "011100", "a", "c"},
        {"CASE WHEN x THEN MAX(y) END", "011101", "x", "CASE"},
    };
    for (const Case& c : cases) {
        TExpTreePtr tree = Parse(c.text);
        std::string answers;
        // The call order matches the digit order in the answers field, so a single string
        // comparison shows which predicate disagreed.
        for (bool b : {ContainsNotOperator(tree.get()), ContainsColumnReference(tree.get()),
                       ContainsColumnOutsideAggregate(tree.get()), ContainsConstant(tree.get()),
                       ContainsTextSearch(tree.get()), ContainsAggregate(tree.get())}) {
            // Each result becomes one '0' or '1' digit.
            answers += b ? '1' : '0';
        }
        EXPECT_EQ(answers, c.answers) << c.text;
        TExpToken* first = FindFirstColumn(tree.get());
        // A missing column compares as the empty string, which is how the constant-only row "1 + 2
        // * 3" expects no column.
        EXPECT_EQ(first != nullptr ? first->Name.str() : "", c.firstColumn) << c.text;
        TExpToken* last = FindLastPositionedNode(tree.get());
        // ASSERT stops this case before last is dereferenced if no node was found.
        ASSERT_NE(last, nullptr) << c.text;
        EXPECT_EQ(last->Text, c.lastNode) << c.text;
    }

    // Aggregates are not looked for inside compare nodes; columns are.
    TExpTreePtr compare = Parse("SUM(a) = 1");
    // Relabelling the parsed root as a Compare node shows the aggregate search does not descend
    // into a compare node, while the column search still reaches a.
    compare->Kind = TExpTokenKind::Compare;
    EXPECT_FALSE(ContainsAggregate(compare.get()));
    EXPECT_TRUE(ContainsColumnReference(compare.get()));
    // Every predicate answers false for a null tree.
    for (auto test : {ContainsNotOperator, ContainsColumnReference, ContainsColumnOutsideAggregate,
                      ContainsConstant, ContainsTextSearch, ContainsAggregate}) {
        EXPECT_FALSE(test(nullptr));
    }
    EXPECT_EQ(FindFirstColumn(nullptr), nullptr);
    EXPECT_EQ(FindLastPositionedNode(nullptr), nullptr);
}

// Checks SameExpressionTree on pairs of parsed texts in both orders, then on null trees and on
// absent arguments.
TEST(ExpTree, SameTreeComparesShapeCodesNamesWithoutCaseAndConstantBytes) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    // Names are compared without case ("T.a" equals "t.A") but a qualifier counts ("a" differs
    // from "t.a"). Constants are compared by their bytes, so 'abc' differs from 'ABC' and 1
    // differs from 1.0. Forms the parser builds alike compare equal, such as IS NULL and = NULL,
    // or LTRIM and TRIM LEADING ' '. Operand order counts: "a AND b" differs from "b AND a".
    const std::vector<Case> cases = {
        {"name = 1", "NAME  =  1", true},
        {"'abc'", "'ABC'", false},
        {"x IS NULL", "x = NULL", true},
        {"LTRIM(a)", "TRIM(LEADING ' ' FROM a)", true},
        {"SUBSTRING(a, 1)", "SUBSTRING(a, 1, 2)", false},
        {"a + b", "a - b", false},
        {"a", "t.a", false},
        {"T.a", "t.A", true},
        {"1", "1.0", false},
        {"1", "2", false},
        {"''", "NULL", false},
        {"x IN (1, 2)", "x IN (1, 2, 3)", false},
        {"-x", "+x", false},
        {"a AND b", "b AND a", false},
    };
    for (const Case& c : cases) {
        TExpTreePtr a = Parse(c.a);
        TExpTreePtr b = Parse(c.b);
        EXPECT_EQ(SameExpressionTree(a.get(), b.get()), c.same) << c.a << " / " << c.b;
        // The reversed call makes each row also check that the answer is symmetric.
        EXPECT_EQ(SameExpressionTree(b.get(), a.get()), c.same) << c.b << " / " << c.a;
    }
    TExpTreePtr a = Parse("a");
    EXPECT_TRUE(SameExpressionTree(nullptr, nullptr));
    EXPECT_FALSE(SameExpressionTree(a.get(), nullptr));
    EXPECT_FALSE(SameExpressionTree(nullptr, a.get()));

    // An absent argument equals only an absent argument.
    TExpTreePtr x = Parse("CAST(a AS CHAR(5))");
    TExpTreePtr y = Parse("CAST(a AS CHAR(5))");
    // FreeExpressionTree frees the argument and sets the slot it was given to null, so y keeps two
    // arguments with the second one absent.
    FreeExpressionTree(y->Arguments[1]);
    EXPECT_FALSE(SameExpressionTree(x.get(), y.get()));
    // The copy keeps the null slot in place instead of dropping it, so both Arguments vectors
    // still have two entries.
    TExpTreePtr copy(CopyExpressionTree(y.get()));
    EXPECT_TRUE(SameExpressionTree(copy.get(), y.get()));
    EXPECT_EQ(copy->Arguments.size(), 2u);
    EXPECT_EQ(copy->Arguments[1], nullptr);
}

// Shows that a copy gets new nodes, while OwnerQuery and ConstantSource still point at what the
// original points at.
TEST(ExpTree, CopiesAreDeepAndShareOnlyReferences) {
    // An owner whose ErrorContext returns an empty context; only its address is compared.
    struct TStandInOwner : TExpOwner {
        TExpErrorContext ErrorContext() const override { return {}; }
    } owner;
    TExpTreePtr tree = Parse("a + UPPER(b) = 'x'");
    tree->OwnerQuery = &owner;
    // ConstantSource is aimed at a node of the same tree. The check below shows the copy keeps
    // this exact pointer, so it still targets the original's node and is not redirected into the
    // copy.
    tree->Left->Right->ConstantSource = tree->Right;
    tree->Right->Line = 7;
    TExpTreePtr copy(CopyExpressionTree(tree.get()));
    EXPECT_NE(copy->Left, tree->Left);
    EXPECT_NE(copy->Left->Right->Arguments[0], tree->Left->Right->Arguments[0]);
    EXPECT_EQ(copy->OwnerQuery, &owner);
    EXPECT_EQ(copy->Left->Right->ConstantSource, tree->Right);
    EXPECT_EQ(copy->Right->Line, 7);
    EXPECT_EQ(copy->Right->Text, "'x'");
    EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
    // Freeing a null pointer is accepted and does nothing.
    TExpToken* none = nullptr;
    FreeExpressionTree(none);
    // release hands ownership out of the TExpTreePtr so its destructor does not free the tree a
    // second time; FreeExpressionTree then sets freed to null.
    TExpToken* freed = copy.release();
    FreeExpressionTree(freed);
    EXPECT_EQ(freed, nullptr);
}

// Covers operator mirroring, operand reversal, node swapping and building an AND chain.
TEST(ExpTree, RewritesKeepTheMeaningOfComparisons) {
    struct Case {
        TExpOperatorCode code;
        TExpOperatorCode mirrored;
    };
    using C = TExpOperatorCode;
    // Mirroring matches the operator to its operands changing sides: > and < trade places, as do
    // >= and <=. = and <> stay as they are, and a non-comparison code such as Add is left
    // unchanged.
    for (const Case& c : std::vector<Case>{{C::Greater, C::Less},
                                           {C::Less, C::Greater},
                                           {C::GreaterEqual, C::LessEqual},
                                           {C::LessEqual, C::GreaterEqual},
                                           {C::Equal, C::Equal},
                                           {C::NotEqual, C::NotEqual},
                                           {C::Add, C::Add}}) {
        // A default node with only Code set is all MirrorCompareOperator needs here.
        TExpToken node;
        node.Code = c.code;
        MirrorCompareOperator(node);
        EXPECT_EQ(node.Code, c.mirrored) << int(c.code);
    }

    TExpTreePtr less = Parse("a < 5");
    TExpToken* a = less->Left;
    // ReverseComparison returns the same node after swapping the operands and mirroring the
    // operator, so "a < 5" becomes "5 > a" with the same meaning.
    EXPECT_EQ(ReverseComparison(less.get()), less.get());
    EXPECT_EQ(less->Code, C::Greater);
    EXPECT_EQ(less->Left->Text, "5");
    EXPECT_EQ(less->Right, a);
    // SwapOperands only exchanges the sides, so a is on the left again; a null node gives null
    // back.
    EXPECT_EQ(SwapOperands(less.get())->Left, a);
    EXPECT_EQ(SwapOperands(nullptr), nullptr);

    // (a + b) AND (c * d): b and c trade places and parents.
    TExpTreePtr tree = Parse("a + b AND c * d");
    TExpToken* sum = tree->Left;
    TExpToken* product = tree->Right;
    TExpToken* b = sum->Right;
    TExpToken* c = product->Left;
    // The Parent links are set explicitly before the swap; the checks after it show that each node
    // ends up with the other's former parent.
    b->Parent = sum;
    c->Parent = product;
    SwapTreeNodes(b, c);
    EXPECT_EQ(ExpressionToText(tree.get()), "a + c AND b * d");
    EXPECT_EQ(b->Parent, product);
    EXPECT_EQ(c->Parent, sum);
    // Two children of one parent trade places too.
    TExpToken* left = sum->Left;
    left->Parent = sum;
    // left and c now hang under the same parent, sum, so this covers two siblings trading places.
    SwapTreeNodes(left, c);
    EXPECT_EQ(ExpressionToText(tree.get()), "c + a AND b * d");

    // With an empty list, AppendAndCondition makes the condition itself the list. The next call
    // wraps the old list and the new condition in a Boolean AND node, with the old list on the
    // left.
    TExpToken* conditions = nullptr;
    TExpToken* first = Parse("x = 1").release();
    AppendAndCondition(conditions, first);
    EXPECT_EQ(conditions, first);
    AppendAndCondition(conditions, Parse("y").release());
    // joined takes ownership of the whole chain, including both released trees.
    TExpTreePtr joined(conditions);
    EXPECT_EQ(joined->Kind, TExpTokenKind::Binary);
    EXPECT_EQ(joined->Code, C::And);
    EXPECT_EQ(joined->DataType, TFieldDataType::Boolean);
    EXPECT_EQ(joined->Left, first);
    EXPECT_EQ(ExpressionToText(joined.get()), "x = 1 AND y");
}

TEST(ExpTree, AggregateCodesAndPrefixPatterns) {
    using C = TExpOperatorCode;
    // Names are matched without case and only as whole names: "SUMS", the empty name and the
    // non-aggregate UPPER all give None.
    const std::vector<std::pair<std::string, C>> names = {
        {"SUM", C::Sum}, {"runsum", C::RunSum}, {"Count", C::Count},   {"MIN", C::Min},
        {"max", C::Max}, {"AVG", C::Avg},       {"StdDev", C::StdDev}, {"SUMS", C::None},
        {"", C::None},   {"UPPER", C::None},
    };
    for (const auto& [name, code] : names) EXPECT_EQ(AggregateCode(name), code) << name;

    struct Case {
        std::string pattern;
        char wildcard;
        char escape;
        bool prefix;
    };
    // A pattern counts as a prefix pattern only when it ends in a run of unescaped wildcards and
    // has no unescaped wildcard before that run. So "ab%%" and "%%%" pass, while "%a" and "a%b%"
    // do not. '_' counts as an ordinary character ("a_%"). In "ab!%%" the escaped % is literal and
    // the final one is real; "ab!%" and "!%" have no real wildcard. When the escape equals the
    // wildcard, "%" still passes.
    const std::vector<Case> cases = {
        {"", '%', 0, false},       {"%", '%', 0, true},        {"%%%", '%', 0, true},
        {"%a", '%', 0, false},     {"ab%", '%', 0, true},      {"a%", '%', 0, true},
        {"ab", '%', 0, false},     {"a%b%", '%', 0, false},    {"a_%", '%', 0, true},
        {"ab!%%", '%', '!', true}, {"!%", '%', '!', false},    {"a!%b", '%', '!', false},
        {"ab%%", '%', 0, true},    {"abc!%", '%', '!', false}, {"Ab*", '*', 0, true},
        {"*", '*', 0, true},       {"%", '%', '%', true},      {"ab!%", '%', '!', false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTrailingWildcardPattern(c.pattern, c.wildcard, c.escape), c.prefix)
            << c.pattern << " escape " << int(c.escape);
    }
}

// Round-trips a tree through WriteExpressionTree and ReadExpressionTree, then shows that truncated
// or altered bytes are refused and that the old kind numbering converts both ways.
TEST(ExpTree, SerialisedTreesReadBackAndDamagedBytesAreRefused) {
    // The tree mixes a function, LIKE, a unary sign, BETWEEN with a float bound and IN with mixed
    // constant types, so many node kinds are serialised.
    TExpTreePtr tree = Parse("UPPER(Nome) LIKE 'A%' AND -Valor BETWEEN 1.5 AND 2 OR x IN (1, 'b')");
    // These two fields are set on nodes below the root; OptimizeLevel is checked again after the
    // read.
    tree->Left->OptimizeLevel = 2;
    tree->Left->Left->PrefixLength = 3;
    std::vector<std::uint8_t> bytes = {0xAA};  // the tree starts after what is there
    // The return value counts only the bytes appended, so it is one less than the buffer size
    // because of the byte that was already there.
    const std::size_t written = WriteExpressionTree(tree.get(), bytes);
    EXPECT_EQ(written, bytes.size() - 1);
    EXPECT_EQ(WriteExpressionTree(nullptr, bytes), 0u);

    // Reading starts past the leading byte, and on success position is advanced to the end of the
    // tree.
    std::size_t position = 1;
    TExpTreePtr read(ReadExpressionTree(bytes, position));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(position, bytes.size());
    EXPECT_TRUE(SameExpressionTree(tree.get(), read.get()));
    EXPECT_EQ(ExpressionToText(read.get()), ExpressionToText(tree.get()));
    EXPECT_EQ(read->Left->OptimizeLevel, 2);

    // Every cut of the bytes is refused and leaves the position alone.
    for (std::size_t end = 1; end < bytes.size(); ++end) {
        std::size_t at = 1;
        TExpTreePtr cut(ReadExpressionTree(std::span(bytes).first(end), at));
        EXPECT_EQ(cut, nullptr) << end;
        EXPECT_EQ(at, 1u) << end;
    }
    // A changed offset or an argument count the bytes cannot hold is refused.
    struct Damage {
        std::string name;
        std::size_t offset;  // of the low byte, back from the end of the root's fields
        std::uint8_t byte;
    };
    // Copies the root's own fields, clears its links so only the root is written, and adds one for
    // the leading byte. The result is the point the damage offsets are counted back from.
    const std::size_t rootEnd = [&] {
        std::vector<std::uint8_t> alone;
        TExpToken copy;
        copy.Assign(*tree);
        copy.Left = copy.Right = nullptr;
        copy.Arguments.clear();
        return 1 + WriteExpressionTree(&copy, alone);
    }();
    for (const Damage& d :
         std::vector<Damage>{{"left offset", 28, 0x7F}, {"right offset", 20, 0x01}}) {
        std::vector<std::uint8_t> damaged = bytes;
        // XOR changes bits of one byte of the stored offset, so it no longer agrees with the bytes
        // that follow.
        damaged[rootEnd - d.offset] ^= d.byte;
        std::size_t at = 1;
        TExpTreePtr refused(ReadExpressionTree(damaged, at));
        EXPECT_EQ(refused, nullptr) << d.name;
    }

    // An argument count that the remaining bytes cannot hold is refused before anything is
    // made for it.
    TExpTreePtr call = Parse("UPPER(x)");
    std::vector<std::uint8_t> callBytes;
    WriteExpressionTree(call.get(), callBytes);
    std::size_t at = 0;
    // The unaltered bytes read back, so the later refusal comes only from the changed byte.
    EXPECT_NE(TExpTreePtr(ReadExpressionTree(callBytes, at)), nullptr);
    // Subtracting the argument's own serialised length from the total gives the position where the
    // call's fields end and its argument begins.
    const std::size_t callEnd = callBytes.size() - [&] {
        std::vector<std::uint8_t> argument;
        return WriteExpressionTree(call->Arguments[0], argument);
    }();
    callBytes[callEnd - 12 + 3] = 0x7F;  // the count's high byte
    at = 0;
    EXPECT_EQ(TExpTreePtr(ReadExpressionTree(callBytes, at)), nullptr);
    // The refused read leaves the position at its start.
    EXPECT_EQ(at, 0u);

    // The older kind numbering and back.
    TExpTreePtr old(CopyExpressionTree(tree.get()));
    ConvertToOldNodeKinds(old.get());
    EXPECT_EQ(int(old->Kind), 2);
    EXPECT_EQ(int(old->Left->Left->Kind), 12);                // LIKE
    EXPECT_EQ(int(old->Left->Left->Arguments[0]->Kind), 10);  // UPPER
    EXPECT_EQ(int(old->Left->Left->Arguments[1]->Kind), 5);   // a constant
    ConvertFromOldNodeKinds(old.get());
    // Converting to the old numbering and back gives a tree equal to the original.
    EXPECT_TRUE(SameExpressionTree(tree.get(), old.get()));
}

// Trees that other layers build (a WHERE clause joined condition by condition) may be far deeper
// than anything the grammar makes; the routines walk them without recursion.
TEST(ExpTree, VeryDeepTreesAreWalkedCopiedPrintedAndFreed) {
    // Each AppendAndCondition puts the chain so far on the left, so 30000 columns form a left
    // spine 30000 AND nodes deep. Its text is 30000 "x" plus 29999 " AND " of 5 characters: 6 ×
    // 30000 − 5 = 179995.
    constexpr int kConditions = 30000;
    TExpToken* tree = nullptr;
    for (int i = 0; i < kConditions; ++i) {
        // Columns are built by hand with only Kind, Name and Text, because AppendAndCondition
        // takes nodes not made by the parser.
        auto* column = new TExpToken;
        column->Kind = TExpTokenKind::Column;
        column->Name = "x";
        column->Text = "x";
        AppendAndCondition(tree, column);
    }
    // Following Left to the end reaches the first column appended, the leftmost leaf.
    TExpToken* deepest = tree;
    while (deepest->Left != nullptr) deepest = deepest->Left;
    deepest->Line = 2;  // the last in the text
    // owner frees the chain at the end of the test; the raw pointer tree is still used afterwards
    // only for reading.
    TExpTreePtr owner(tree);
    TExpTreePtr copy(CopyExpressionTree(tree));
    EXPECT_TRUE(SameExpressionTree(tree, copy.get()));
    EXPECT_EQ(ExpressionToText(copy.get()).size(), 6u * kConditions - 5);
    EXPECT_TRUE(ContainsColumnReference(copy.get()));
    EXPECT_FALSE(ContainsAggregate(copy.get()));
    EXPECT_NE(FindFirstColumn(copy.get()), nullptr);
    // deepest is the only node given a line, so FindLastPositionedNode picks it even though it
    // sits at the far left of the tree.
    EXPECT_EQ(FindLastPositionedNode(tree), deepest);
}

}  // namespace
}  // namespace engine::expr
