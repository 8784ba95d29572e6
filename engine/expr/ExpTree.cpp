// Expression tree routines (see ExpTree.h). Every walk keeps its own work list, so the depth of
// a tree costs heap, never stack.
#include "engine/expr/ExpTree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/expr/WorkStack.h"
#include "engine/storage/SqlText.h"
#include "platform/core/Cp1252.h"

namespace engine::expr {

namespace {

using Kind = TExpTokenKind;
using Code = TExpOperatorCode;

// Calls visit on every node of tree in left-to-right order (the node, its Left, its Right, its
// arguments in order). visit returns whether to look below the node; the walk stops when stop
// becomes true.
template <class Node, class Visit>
void WalkTree(Node* tree, bool& stop, Visit visit) {
    // Children are pushed in reverse (arguments last to first, then Right, then Left), so they pop
    // as Left, Right, arguments: a pre-order walk. For AND(a, f(x, y)) the visits are AND, a, f,
    // x, y. A visit that sets stop gets no children pushed, and the loop ends before the next pop.
    if (tree == nullptr) return;
    TWorkStack<Node*> pending{tree};
    while (!pending.empty() && !stop) {
        Node* node = pending.back();
        pending.pop_back();
        if (!visit(*node) || stop) continue;
        for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) {
            if (*it != nullptr) pending.push_back(*it);
        }
        if (node->Right != nullptr) pending.push_back(node->Right);
        if (node->Left != nullptr) pending.push_back(node->Left);
    }
}

// The operands and arguments a containment test looks at, by Kind: a unary node its operand,
// binary and compare nodes Left and Right, extended and function nodes their arguments; column
// and constant nodes only themselves. The walk below keeps to those.
bool HasOperandsOfItsKind(const TExpToken& node) {
    // Column, constant and None nodes give false, so containment walks never look below them, even
    // when their Left, Right or Arguments are set.
    switch (node.Kind) {
        case Kind::Unary:
        case Kind::Binary:
        case Kind::Compare:
        case Kind::Extended:
        case Kind::Function:
            return true;
        default:
            return false;
    }
}

template <class Test, class Descend>
bool ContainsNode(const TExpToken* tree, Test test, Descend descend) {
    // The test sees each node before descend does. A node that is itself a match is found even
    // when descend would refuse it, as an aggregate is for ContainsAggregate. descend only decides
    // whether that node's operands are looked at.
    bool found = false;
    WalkTree(tree, found, [&](const TExpToken& node) {
        if (test(node)) {
            found = true;
            return false;
        }
        return HasOperandsOfItsKind(node) && descend(node);
    });
    return found;
}

bool AlwaysDescend(const TExpToken& /*node*/) {
    return true;
}

// ---- Text form ----

// How tightly a node's operator binds, as the parser's levels go: 1 OR, 2 AND, 3 NOT,
// 4 comparisons and conditions, 5 + - ||, 6 * / MOD, 7 a sign, 8 anything that reads as a
// primary (columns, constants, calls).
int BindingLevel(const TExpToken& node) {
    // Traced: in a + b * c, + is at 5 and * at 6. NOT is at 3, below a comparison at 4, so NOT a =
    // b prints without parentheses around a = b.
    switch (node.Kind) {
        case Kind::Unary:
            return node.Code == Code::Not ? 3 : 7;
        case Kind::Binary:
        case Kind::Compare:
            switch (node.Code) {
                case Code::Or:
                    return 1;
                case Code::And:
                    return 2;
                case Code::Add:
                case Code::Subtract:
                    return 5;
                case Code::Multiply:
                case Code::Divide:
                case Code::Mod:
                    return 6;
                default:
                    return 4;
            }
        case Kind::Extended:
            return 4;
        default:
            return 8;
    }
}

// The least binding level an argument of a function may have in the text and still read back
// as that argument: the forms that read a whole expression take anything, the others an
// additive term, and the few that read a primary a primary.
int ArgumentLevel(const TExpToken& function, std::size_t index) {
    // Level 1 lets any expression through bare. Level 5 parenthesises conditions, AND and OR.
    // Level 8 parenthesises everything but primaries. For ROUND(a + b, 2) the first argument at 5
    // prints bare, while a + b as its second argument would print as (a + b).
    switch (function.Code) {
        case Code::If:
        case Code::IfNull:
        case Code::NullIf:
        case Code::Coalesce:
        case Code::CustomFunction:
        case Code::Case:
        case Code::CaseConditions:
        case Code::CaseResults:
            return 1;
        case Code::Cast:
            return index == 0 ? 1 : 8;
        case Code::LTrim:
        case Code::RTrim:
        case Code::AllTrim:
            return index == 0 ? 8 : 5;
        case Code::Round:
        case Code::Truncate:
        case Code::TextSearch:
        case Code::TextOccurs:
            return index == 0 ? 5 : 8;
        case Code::LastAutoInc:
        case Code::IdentCurrent:
            return 8;
        default:
            return 5;
    }
}

std::string_view ExtractPartName(Code code) {
    // Indexed by code minus ExtractYear in code order, so the caller must pass an extract code:
    // ExtractWeek, 53, gives index 2, "WEEK".
    static constexpr std::array<std::string_view, 10> kParts = {
        "YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
        "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
    return kParts[static_cast<std::size_t>(code) - static_cast<std::size_t>(Code::ExtractYear)];
}

// The extract codes run 51 to 60 without a gap, which ExtractPartName's table needs.
bool IsExtractCode(Code code) {
    return code >= Code::ExtractYear && code <= Code::ExtractMSecond;
}

// One step of the printer's work list: a node to print (in parentheses when it binds less
// tightly than minLevel), or a piece of text.
struct TTextStep {
    const TExpToken* Node = nullptr;
    int MinLevel = 0;
    std::string Text;
};

class TTextPrinter {
  public:
    // Steps come off the back of steps_, so each expansion pushes its pieces last-first. A node
    // that binds less tightly than its place demands gets "(" written at once, then the node is
    // pushed at level 0 above a ")" that prints after it. For (a OR b) AND c, AND pushes c at 3
    // and the OR at 2, and the OR at level 1 prints as (a OR b).
    std::string Print(const TExpToken* tree) {
        if (tree == nullptr) return {};
        Push(tree, 0);
        while (!steps_.empty()) {
            TTextStep step = std::move(steps_.back());
            steps_.pop_back();
            if (step.Node == nullptr) {
                out_ += step.Text;
            } else if (BindingLevel(*step.Node) < step.MinLevel) {
                Text(")");
                Push(step.Node, 0);
                out_ += '(';
            } else {
                Expand(*step.Node);
            }
        }
        // out_ is moved out, so a printer prints one tree; ExpressionToText makes a new printer
        // for each call.
        return std::move(out_);
    }

  private:
    // Steps are pushed in reverse order of printing.
    void Push(const TExpToken* node, int minLevel) {
        if (node != nullptr) steps_.push_back({node, minLevel, {}});
    }
    void Text(std::string text) { steps_.push_back({nullptr, 0, std::move(text)}); }

    void Expand(const TExpToken& node) {
        switch (node.Kind) {
            case Kind::Unary:
                // NOT writes its text at once, then a space and its operand at level 4: NOT a = b
                // stays bare, while NOT (a AND b) keeps its parentheses.
                if (node.Code == Code::Not) {
                    Push(node.Left, 4);
                    Text(" ");
                }
                out_ += node.Text;
                return;
            case Kind::Binary:
            case Kind::Compare: {
                const int level = BindingLevel(node);
                // Comparisons do not chain and their operands are additive terms; the other
                // operators associate to the left.
                const int leftLevel = level == 4 ? 5 : level;
                // For a - b - c, stored as (a - b) - c, the left operand at level 5 prints bare,
                // and a right operand needs 6, so a - (b - c) keeps its parentheses. For a
                // comparison both operands need 5, so a = (b = c) and (a = b) = c both keep
                // theirs.
                Push(node.Right, level + 1);
                Text(" " + node.Text + " ");
                Push(node.Left, leftLevel);
                return;
            }
            case Kind::Extended:
                ExpandCondition(node);
                return;
            case Kind::Function:
                ExpandFunction(node);
                return;
            default:
                out_ += node.Text;
                return;
        }
    }

    // The pieces are pushed from the end, so IN reads value IN (item 1 , item 2) and BETWEEN reads
    // value BETWEEN low AND high. List items and bounds take level 5.
    void ExpandCondition(const TExpToken& node) {
        const auto& args = node.Arguments;
        const std::size_t n = args.size();
        switch (node.Code) {
            case Code::InList:
            case Code::NotInList:
                Text(")");
                for (std::size_t i = n; i-- > 1;) {
                    Push(args[i], 5);
                    if (i > 1) Text(" , ");
                }
                Text(" (");
                break;
            case Code::Between:
            case Code::NotBetween:
                for (std::size_t i = n; i-- > 1;) {
                    Push(args[i], 5);
                    Text(i > 1 ? " AND " : " ");
                }
                break;
            default:  // LIKE, NOT LIKE, IN and NOT IN with a sub-query
                for (std::size_t i = n; i-- > 1;) {
                    // A LIKE pattern takes level 5 and a third argument 8. A sub-query holder
                    // takes 0, which never gets parentheses.
                    Push(args[i], node.Code == Code::Like || node.Code == Code::NotLike
                                      ? (i == 2 ? 8 : 5)
                                      : 0);
                    Text(" ");
                }
                break;
        }
        Text(" " + node.Text);
        // The tested value is pushed last so it prints first, at level 5, ahead of the operator's
        // text.
        if (n > 0) Push(args[0], 5);
    }

    void ExpandFunction(const TExpToken& node) {
        const auto& args = node.Arguments;
        // The closing ")" is pushed first, so it prints last. CAST reads CAST(x,type), the type
        // named from DataType, SubType, Size and Scale. An extract reads its text, then "(", the
        // part name from the code, a comma and the operand. The trims put LEADING, TRAILING or
        // BOTH before their first argument. Any other call lists its arguments separated by
        // commas.
        Text(")");
        if (node.Code == Code::Cast) {
            Text("," + engine::storage::SQLDataTypeName(static_cast<std::uint8_t>(node.DataType),
                                                        static_cast<std::uint8_t>(node.SubType),
                                                        node.Size, node.Scale)
                           .str());
            Push(node.GetArgument(0), ArgumentLevel(node, 0));
        } else if (IsExtractCode(node.Code)) {
            Push(node.GetArgument(0), ArgumentLevel(node, 0));
            Text(std::string(ExtractPartName(node.Code)) + ",");
        } else {
            for (std::size_t i = args.size(); i-- > 0;) {
                Push(args[i], ArgumentLevel(node, i));
                if (i > 0) Text(",");
            }
            if (node.Code == Code::LTrim) Text("LEADING ");
            if (node.Code == Code::RTrim) Text("TRAILING ");
            if (node.Code == Code::AllTrim) Text("BOTH ");
        }
        Text(node.Text + "(");
    }

    std::vector<TTextStep> steps_;
    std::string out_;
};

}  // namespace

// tree is set to null before any delete, so the caller's pointer never dangles. Left, Right and
// Arguments are followed, never Parent or ConstantSource. Each reference leads to one delete, so
// the tree must not share nodes.
void FreeExpressionTree(TExpToken*& tree) {
    if (tree == nullptr) return;
    TWorkStack<TExpToken*> pending{tree};
    tree = nullptr;
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node->Left != nullptr) pending.push_back(node->Left);
        if (node->Right != nullptr) pending.push_back(node->Right);
        for (TExpToken* arg : node->Arguments) {
            if (arg != nullptr) pending.push_back(arg);
        }
        delete node;
    }
}

TExpToken* CopyExpressionTree(const TExpToken* tree) {
    if (tree == nullptr) return nullptr;
    // root takes the first copy made, the root's, and is released to the caller only after every
    // node is copied.
    TExpTreePtr root;
    // Each step copies one node into the slot its parent copy left for it.
    TWorkStack<std::pair<const TExpToken*, TExpToken**>> pending;
    TExpToken* rootSlot = nullptr;
    pending.emplace_back(tree, &rootSlot);
    while (!pending.empty()) {
        const auto [source, slot] = pending.back();
        pending.pop_back();
        auto* copy = new TExpToken;
        *slot = copy;
        if (root == nullptr) root.reset(copy);
        copy->Assign(*source);
        // Parent, Source, OwnerQuery and ConstantSource keep the source's pointers; only Left,
        // Right and Arguments are replaced by copies.
        copy->Line = source->Line;
        copy->Column = source->Column;
        copy->ConstantSource = source->ConstantSource;
        // The copy's operands are its own: cleared until their copies are made.
        copy->Left = copy->Right = nullptr;
        // The list is sized once, before pointers to its slots are pushed, so those pointers stay
        // valid until each slot is filled. Null arguments stay null.
        copy->Arguments.assign(source->Arguments.size(), nullptr);
        if (source->Left != nullptr) pending.emplace_back(source->Left, &copy->Left);
        if (source->Right != nullptr) pending.emplace_back(source->Right, &copy->Right);
        for (std::size_t i = 0; i < source->Arguments.size(); ++i) {
            if (source->Arguments[i] != nullptr) {
                pending.emplace_back(source->Arguments[i], &copy->Arguments[i]);
            }
        }
    }
    return root.release();
}

// Null operands are pushed and then skipped on pop, so a null tree counts 0, a lone node 1 and
// AND(a, b) 3.
std::size_t CountTreeNodes(const TExpToken* tree) {
    std::size_t count = 0;
    TWorkStack<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        ++count;
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        pending.insert_end(node->Arguments.begin(), node->Arguments.end());
    }
    return count;
}

// Two nulls match and one null against a node does not, which also settles null arguments at the
// same index. Each pair must agree on which operands are present and on argument count before
// SameNode is asked, and the pairs are checked in left-to-right order until the first difference.
bool SameExpressionTree(const TExpToken* tree1, const TExpToken* tree2) {
    TWorkStack<std::pair<const TExpToken*, const TExpToken*>> pending{{tree1, tree2}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a == nullptr || b == nullptr) {
            if (a != b) return false;
            continue;
        }
        if ((a->Left == nullptr) != (b->Left == nullptr) ||
            (a->Right == nullptr) != (b->Right == nullptr) ||
            a->Arguments.size() != b->Arguments.size() || !a->SameNode(*b)) {
            return false;
        }
        for (std::size_t i = a->Arguments.size(); i-- > 0;) {
            pending.emplace_back(a->Arguments[i], b->Arguments[i]);
        }
        if (a->Right != nullptr) pending.emplace_back(a->Right, b->Right);
        if (a->Left != nullptr) pending.emplace_back(a->Left, b->Left);
    }
    return true;
}

std::string ExpressionToText(const TExpToken* tree) {
    return TTextPrinter().Print(tree);
}

// Mirroring keeps a comparison's meaning when its operands trade places: a > b is b < a. Equal and
// NotEqual are symmetric, and every other code is left alone.
void MirrorCompareOperator(TExpToken& node) {
    switch (node.Code) {
        case Code::Greater:
            node.Code = Code::Less;
            break;
        case Code::Less:
            node.Code = Code::Greater;
            break;
        case Code::GreaterEqual:
            node.Code = Code::LessEqual;
            break;
        case Code::LessEqual:
            node.Code = Code::GreaterEqual;
            break;
        default:
            break;
    }
}

TExpToken* SwapOperands(TExpToken* node) {
    if (node != nullptr) std::swap(node->Left, node->Right);
    return node;
}

// Traced: 5 < x becomes Greater with operands x and 5, which reads x > 5.
TExpToken* ReverseComparison(TExpToken* node) {
    if (node != nullptr) MirrorCompareOperator(*node);
    return SwapOperands(node);
}

// Only Left and Right slots are looked up. For a node held in its parent's Arguments no slot is
// found, that list is left as it is, and only the Parent fields are traded. Each node keeps its
// own operands, so whole sub-trees move.
void SwapTreeNodes(TExpToken* a, TExpToken* b) {
    if (a == nullptr || b == nullptr || a == b) return;
    TExpToken* parentA = a->Parent;
    TExpToken* parentB = b->Parent;
    // The slots are looked up before either is written, so two children of one parent trade
    // places as well.
    TExpToken** slotA = nullptr;
    TExpToken** slotB = nullptr;
    if (parentA != nullptr)
        slotA = parentA->Left == a    ? &parentA->Left
                : parentA->Right == a ? &parentA->Right
                                      : nullptr;
    if (parentB != nullptr)
        slotB = parentB->Left == b    ? &parentB->Left
                : parentB->Right == b ? &parentB->Right
                                      : nullptr;
    if (slotB != nullptr) *slotB = a;
    if (slotA != nullptr) *slotA = b;
    a->Parent = parentB;
    b->Parent = parentA;
}

// An empty tree becomes condition itself. Otherwise a new AND node takes the old tree as Left and
// is owned by the tree from then on. Appending a, b and c gives (a AND b) AND c, printed a AND b
// AND c. No Parent field is set.
void AppendAndCondition(TExpToken*& tree, TExpToken* condition) {
    if (tree == nullptr) {
        tree = condition;
        return;
    }
    auto* node = new TExpToken;
    node->Text = "AND";
    node->Kind = Kind::Binary;
    node->Code = Code::And;
    node->DataType = TFieldDataType::Boolean;
    node->Left = tree;
    node->Right = condition;
    tree = node;
}

bool ContainsNotOperator(const TExpToken* tree) {
    // A unary node answers by its own code: the operand of a sign is not looked into.
    bool found = false;
    // Setting found on a NOT ends the whole walk; after a sign, false only ends that branch.
    WalkTree(tree, found, [&](const TExpToken& node) {
        if (node.Kind == Kind::Unary) {
            found = node.Code == Code::Not;
            return false;
        }
        return HasOperandsOfItsKind(node);
    });
    return found;
}

bool ContainsColumnReference(const TExpToken* tree) {
    // A column or a node without operands answers without a walk.
    if (tree == nullptr) return false;
    if (tree->Kind == Kind::Column) return true;
    if (!HasOperandsOfItsKind(*tree)) return false;
    // The usual comparison of a column answers from its own operands, without a walk.
    if ((tree->Kind == Kind::Binary || tree->Kind == Kind::Compare) &&
        ((tree->Left != nullptr && tree->Left->Kind == Kind::Column) ||
         (tree->Right != nullptr && tree->Right->Kind == Kind::Column))) {
        return true;
    }
    return ContainsNode(
        tree, [](const TExpToken& n) { return n.Kind == Kind::Column; }, AlwaysDescend);
}

// An aggregate node's arguments are not looked into: SUM(x) gives false, SUM(x) + y gives true
// through y.
bool ContainsColumnOutsideAggregate(const TExpToken* tree) {
    return ContainsNode(
        tree, [](const TExpToken& n) { return n.Kind == Kind::Column; },
        [](const TExpToken& n) { return !(n.Kind == Kind::Function && IsAggregateCode(n.Code)); });
}

bool ContainsConstant(const TExpToken* tree) {
    return ContainsNode(
        tree, [](const TExpToken& n) { return n.Kind == Kind::Constant; }, AlwaysDescend);
}

bool ContainsUnsteadyValue(const TExpToken* tree) {
    // Sub-query tests and the eight listed function codes match. Any other node counts only
    // through its operands, so ABS(RAND()) counts.
    return ContainsNode(
        tree,
        [](const TExpToken& n) {
            if (n.Kind == Kind::Extended) {
                return n.Code == Code::InSubQuery || n.Code == Code::NotInSubQuery;
            }
            if (n.Kind != Kind::Function) return false;
            switch (n.Code) {
                case Code::Rand:
                case Code::LastAutoInc:
                case Code::IdentCurrent:
                case Code::CustomFunction:
                case Code::CurrentDate:
                case Code::CurrentTime:
                case Code::CurrentTimestamp:
                case Code::CurrentGuid:
                    return true;
                default:
                    return false;
            }
        },
        AlwaysDescend);
}

bool ContainsTextSearch(const TExpToken* tree) {
    // Only TextSearch matches; a TextOccurs call does not.
    return ContainsNode(
        tree,
        [](const TExpToken& n) { return n.Kind == Kind::Function && n.Code == Code::TextSearch; },
        AlwaysDescend);
}

bool ContainsAggregate(const TExpToken* tree) {
    // Compare nodes are not looked into.
    return ContainsNode(
        tree,
        [](const TExpToken& n) { return n.Kind == Kind::Function && IsAggregateCode(n.Code); },
        [](const TExpToken& n) { return n.Kind != Kind::Compare; });
}

// The first column in the walk's left-to-right pre-order: for x + y = z it is x. Column and
// constant nodes are not looked below.
TExpToken* FindFirstColumn(TExpToken* tree) {
    TExpToken* column = nullptr;
    bool found = false;
    WalkTree(tree, found, [&](TExpToken& node) {
        if (node.Kind == Kind::Column) {
            column = &node;
            found = true;
            return false;
        }
        return HasOperandsOfItsKind(node);
    });
    return column;
}

TExpToken* FindLastPositionedNode(TExpToken* tree) {
    // The answer is the greatest (Line, Column) among the nodes reached through unary, binary
    // and compare operands, the last in left-to-right order on a tie.
    TExpToken* best = nullptr;
    bool stop = false;
    // For a + b * c, the walk passes +, takes a as a candidate, passes *, then takes b and c; c
    // has the greatest position and wins. A function or an extended condition is a candidate
    // itself, and its arguments are not looked at.
    WalkTree(tree, stop, [&](TExpToken& node) {
        const bool passes = (node.Kind == Kind::Unary && node.Left != nullptr) ||
                            ((node.Kind == Kind::Binary || node.Kind == Kind::Compare) &&
                             node.Left != nullptr && node.Right != nullptr);
        if (passes) return true;
        if (node.Kind == Kind::Unary || node.Kind == Kind::Binary || node.Kind == Kind::Compare) {
            // An operand is missing: the one present decides, or the node itself.
            TExpToken* only = node.Left != nullptr ? node.Left : node.Right;
            if (only != nullptr) return true;
        }
        if (best == nullptr ||
            std::pair(node.Line, node.Column) >= std::pair(best->Line, best->Column)) {
            best = &node;
        }
        return false;
    });
    return best;
}

TExpOperatorCode AggregateCode(std::string_view name) {
    // The name upper-cased equals text: compared byte by byte, without a copy.
    const auto sameUpper = [name](std::string_view text) {
        if (name.size() != text.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<char>(platform::Cp1252UpperCase(static_cast<unsigned char>(name[i]))) !=
                text[i]) {
                return false;
            }
        }
        return true;
    };
    // The first entry that matches wins. Only name is upper-cased (through CP1252), so an entry
    // must be upper case to match. An unknown name, or one of another length, gives None.
    for (const auto& [text, code] : kAggregateNames) {
        if (sameUpper(text)) return code;
    }
    return Code::None;
}

// Relies on Sum to StdDev being numbered 21 to 27 with no other code between them.
bool IsAggregateCode(TExpOperatorCode code) {
    return code >= Code::Sum && code <= Code::StdDev;
}

// Traced with wildcard % and escape \: abc% is true, its one wildcard last and not escaped; abc\%
// is false; a%b is false; a\%b% is true, as the escaped % at position 3 is passed over and the
// last one follows b; ab%% is true, the doubled pair passing; %%% is true by the first rule; %a%
// is false. An empty pattern, or one without a wildcard, is false.
bool IsTrailingWildcardPattern(std::string_view pattern, char wildcard, char escape) {
    const std::size_t n = pattern.size();
    if (n == 0) return false;
    if (pattern.front() == wildcard && escape != wildcard) {
        return pattern.find_first_not_of(wildcard) == std::string_view::npos;
    }
    // Positions below are 1-based, as p is in the description of the rule.
    auto at = [&](std::size_t position) { return pattern[position - 1]; };
    auto nextWildcard = [&](std::size_t after) {
        const std::size_t i = pattern.find(wildcard, after);
        return i == std::string_view::npos ? 0 : i + 1;
    };
    std::size_t p = nextWildcard(0);
    if (p == 0) return false;
    if (p == n) return p < 2 || at(p - 1) != escape;
    for (;;) {
        // A wildcard before the end is passed over only when it is doubled, or preceded by the
        // escape at position 3 or later; any other one makes the answer false.
        const bool doubled = at(p + 1) == wildcard;
        const bool escaped = p >= 3 && at(p - 1) == escape;
        if (!doubled && !escaped) return false;
        p = nextWildcard(p);
        if (p == 0) return false;
        if (p == n) return p >= 3 && at(p - 1) != escape;
    }
}

// ---- The serialised form ----

namespace {

// Each field is a 4-byte little-endian length and then its bytes, so "AND" is written as 03 00 00
// 00 followed by its three characters.
void PutField(std::vector<std::uint8_t>& out, const void* bytes, std::size_t length) {
    const auto n = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + length);
}

// A number is a field of its own, sizeof(T) bytes long, least significant byte first. Going
// through the unsigned type keeps negatives intact: int32 -1 is 04 00 00 00 FF FF FF FF.
template <class T>
void PutNumber(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t bytes[sizeof(T)];
    const auto u = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
    PutField(out, bytes, sizeof(T));
}

// at is the first byte of a number, 4 past its field's start; the 32-bit value replaces the zeros
// written there.
void PatchOffset(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads fields from a byte span, refusing anything that runs past its end.
class TFieldReader {
  public:
    TFieldReader(std::span<const std::uint8_t> bytes, std::size_t position)
        : bytes_(bytes), position_(position) {}

    std::size_t Position() const { return position_; }
    std::size_t Remaining() const { return bytes_.size() - position_; }

    bool Field(std::span<const std::uint8_t>& data) {
        // Remaining() is checked for the length word before n is compared with what follows it, so
        // neither subtraction can wrap. A short or overlong field leaves the position where it
        // was.
        if (Remaining() < 4) return false;
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= std::uint32_t{bytes_[position_ + i]} << (8 * i);
        if (n > Remaining() - 4) return false;
        data = bytes_.subspan(position_ + 4, n);
        position_ += 4 + std::size_t{n};
        return true;
    }
    template <class T>
    bool Number(T& value) {
        std::span<const std::uint8_t> data;
        // A number field must be exactly sizeof(T) bytes, so a record written with another width
        // is refused.
        if (!Field(data) || data.size() != sizeof(T)) return false;
        std::uint64_t u = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) u |= std::uint64_t{data[i]} << (8 * i);
        value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
        return true;
    }
    bool Text(std::string& text) {
        std::span<const std::uint8_t> data;
        if (!Field(data)) return false;
        text.assign(data.begin(), data.end());
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_;
};

// The fewest bytes a node takes: nineteen length words.
constexpr std::size_t kMinNodeBytes = 19 * 4;

// Fields are read in the order WriteExpressionTree writes them. Any failure refuses the node, as
// does a name over 255 bytes or a value field whose length differs from max(Size, 0). TableName,
// Line, Column and every pointer field other than the three offsets are not in the record.
bool ReadNode(TFieldReader& in, TExpToken& node, std::uint32_t& argumentCount) {
    std::string name;
    std::uint8_t kind = 0, code = 0, isNull = 0, caseInsensitive = 0, dataType = 0, subType = 0;
    std::int32_t leftOffset = 0, rightOffset = 0, argumentsOffset = 0;
    std::span<const std::uint8_t> value;
    if (!in.Text(node.Text) || !in.Number(kind) || !in.Number(code) ||
        !in.Number(node.OptimizeLevel) || !in.Text(name) || name.size() > 255 ||
        !in.Number(node.FieldNumber) || !in.Number(node.Size) || !in.Field(value) ||
        value.size() != static_cast<std::size_t>(std::max(node.Size, 0)) || !in.Number(isNull) ||
        !in.Number(node.PrefixLength) || !in.Number(caseInsensitive) || !in.Number(node.Reserved) ||
        !in.Number(dataType) || !in.Number(subType) || !in.Number(node.Scale) ||
        !in.Number(leftOffset) || !in.Number(rightOffset) || !in.Number(argumentCount) ||
        !in.Number(argumentsOffset)) {
        return false;
    }
    node.Kind = static_cast<TExpTokenKind>(kind);
    node.Code = static_cast<TExpOperatorCode>(code);
    node.Name = name;
    node.IsNull = isNull != 0;
    node.CaseInsensitive = caseInsensitive != 0;
    node.DataType = static_cast<TFieldDataType>(dataType);
    node.SubType = static_cast<TFieldSubType>(subType);
    node.LeftOffset = leftOffset;
    node.RightOffset = rightOffset;
    node.ArgumentsOffset = argumentsOffset;
    // An empty value leaves the buffer unmade; any other value gets a buffer of at least
    // kMinValueCapacity bytes with the value at its start.
    if (!value.empty()) {
        node.ReserveValueBuffer(static_cast<std::int32_t>(value.size()));
        std::memcpy(node.Value(), value.data(), value.size());
    }
    // The writer records an argument offset only when it wrote an argument, so an offset of 0
    // makes the count 0, whatever the count field says.
    if (argumentsOffset == 0) argumentCount = 0;
    return true;
}

void RenumberKinds(TExpToken* tree, std::initializer_list<std::pair<int, int>> map) {
    std::vector<TExpToken*> nodes;
    bool stop = false;
    WalkTree(tree, stop, [&](TExpToken& node) {
        nodes.push_back(&node);
        return true;
    });
    // Operands and arguments before their node, as the walk's reverse gives them.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        for (const auto& [from, to] : map) {
            if (static_cast<int>((*it)->Kind) == from) {
                (*it)->Kind = static_cast<TExpTokenKind>(to);
                // The break maps each node once: with ConvertFromOldNodeKinds a 4 becomes 5 and is
                // not then carried on to 6 by the next pair. Kinds without a pair keep their
                // number.
                break;
            }
        }
    }
}

}  // namespace

// Nodes are written in pre-order: a node's record, then its Left sub-tree, its Right sub-tree and
// its arguments in order. Offsets are positions in buffer counted from its first byte, not from
// start. No child can sit at 0, so 0 means none. Only the first non-null argument's position is
// recorded; the others follow the previous argument's sub-tree, and null arguments are dropped.
// Returns the bytes appended, 0 for a null tree.
std::size_t WriteExpressionTree(const TExpToken* tree, std::vector<std::uint8_t>& buffer) {
    if (tree == nullptr) return 0;
    const std::size_t start = buffer.size();
    constexpr std::size_t kNoPatch = static_cast<std::size_t>(-1);
    // Each step writes a node and patches the offset field that points at it.
    std::vector<std::pair<const TExpToken*, std::size_t>> pending{{tree, kNoPatch}};
    while (!pending.empty()) {
        const auto [node, patch] = pending.back();
        pending.pop_back();
        // Positions are patched in as 32 bits, so a buffer past that size is refused before
        // another record is placed.
        if (buffer.size() > 0xFFFFFFFFu) throw std::length_error("expression tree too large");
        if (patch != kNoPatch) PatchOffset(buffer, patch, buffer.size());
        const std::int32_t size = std::max(node->Size, 0);
        // The value field is exactly Size bytes (none when Size is negative): as many as the
        // buffer holds, then zeros. A Size of 4 on a released buffer writes 4 zeros without making
        // the buffer.
        std::vector<std::uint8_t> value(static_cast<std::size_t>(size), 0);
        const std::size_t kept =
            std::min(value.size(), static_cast<std::size_t>(node->ValueCapacity()));
        if (kept > 0) std::memcpy(value.data(), node->Value(), kept);
        std::uint32_t count = 0;
        for (const TExpToken* argument : node->Arguments) count += argument != nullptr ? 1 : 0;
        PutField(buffer, node->Text.data(), node->Text.size());
        PutNumber(buffer, static_cast<std::uint8_t>(node->Kind));
        PutNumber(buffer, static_cast<std::uint8_t>(node->Code));
        PutNumber(buffer, node->OptimizeLevel);
        PutField(buffer, node->Name.view().data(), node->Name.view().size());
        PutNumber(buffer, node->FieldNumber);
        PutNumber(buffer, node->Size);
        PutField(buffer, value.data(), value.size());
        PutNumber(buffer, static_cast<std::uint8_t>(node->IsNull ? 1 : 0));
        PutNumber(buffer, node->PrefixLength);
        PutNumber(buffer, static_cast<std::uint8_t>(node->CaseInsensitive ? 1 : 0));
        PutNumber(buffer, node->Reserved);
        PutNumber(buffer, static_cast<std::uint8_t>(node->DataType));
        PutNumber(buffer, static_cast<std::uint8_t>(node->SubType));
        PutNumber(buffer, node->Scale);
        // The three offsets stay 0 until their parts are written; each number sits 4 bytes
        // after its field's start.
        const std::size_t leftAt = buffer.size() + 4;
        PutNumber(buffer, std::int32_t{0});
        const std::size_t rightAt = buffer.size() + 4;
        PutNumber(buffer, std::int32_t{0});
        PutNumber(buffer, count);
        const std::size_t argumentsAt = buffer.size() + 4;
        PutNumber(buffer, std::int32_t{0});
        bool first = true;
        std::vector<std::pair<const TExpToken*, std::size_t>> children;
        if (node->Left != nullptr) children.emplace_back(node->Left, leftAt);
        if (node->Right != nullptr) children.emplace_back(node->Right, rightAt);
        for (const TExpToken* argument : node->Arguments) {
            if (argument == nullptr) continue;
            children.emplace_back(argument, first ? argumentsAt : kNoPatch);
            first = false;
        }
        // Children are pushed reversed so Left comes off first, the order ReadExpressionTree
        // expects.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return buffer.size() - start;
}

// Reads one tree whose root record starts at position, and on success moves position past the last
// record read. A malformed record gives null and leaves position as it was. No Parent field is
// set.
TExpToken* ReadExpressionTree(std::span<const std::uint8_t> buffer, std::size_t& position) {
    if (position >= buffer.size()) return nullptr;
    TFieldReader in(buffer, position);
    TExpTreePtr root;
    // Each step reads the node that must start where expected (0: anywhere, for arguments after
    // the first) into its slot.
    struct TSlot {
        TExpToken** Slot;
        std::int32_t Expected;
    };
    TExpToken* rootSlot = nullptr;
    std::vector<TSlot> pending{{&rootSlot, 0}};
    while (!pending.empty()) {
        const TSlot slot = pending.back();
        pending.pop_back();
        // Left, Right and the first argument must begin at their recorded offsets, as the writer's
        // pre-order layout places them; a record found anywhere else makes the read fail.
        if (slot.Expected != 0 && static_cast<std::size_t>(slot.Expected) != in.Position()) {
            return nullptr;
        }
        auto* node = new TExpToken;
        *slot.Slot = node;
        if (root == nullptr) root.reset(node);
        std::uint32_t count = 0;
        if (!ReadNode(in, *node, count)) return nullptr;
        // The offsets are int32 here, so one of 2^31 or more reads as negative and is refused.
        if ((node->LeftOffset < 0) || (node->RightOffset < 0) || (node->ArgumentsOffset < 0)) {
            return nullptr;
        }
        // Every node still to come needs its bytes: so many cannot be promised by fewer.
        const std::uint64_t promised = pending.size() + std::uint64_t{count} +
                                       (node->LeftOffset != 0) + (node->RightOffset != 0);
        // Each promised node needs at least kMinNodeBytes, 76 bytes. With 760 bytes left at most
        // 10 may be pending, so an argument count of a million fails here, before the list is
        // sized.
        if (promised > in.Remaining() / kMinNodeBytes) return nullptr;
        node->Arguments.assign(count, nullptr);
        // The arguments go on first and Left last, so records are read as Left, Right, then the
        // arguments in order, as the writer laid them out.
        for (std::uint32_t i = count; i-- > 0;) {
            pending.push_back({&node->Arguments[i], i == 0 ? node->ArgumentsOffset : 0});
        }
        if (node->RightOffset != 0) pending.push_back({&node->Right, node->RightOffset});
        if (node->LeftOffset != 0) pending.push_back({&node->Left, node->LeftOffset});
    }
    position = in.Position();
    return root.release();
}

void ConvertToOldNodeKinds(TExpToken* tree) {
    // New to old numbering: Extended 4 to 12, Column 5 to 4, Constant 6 to 5, the unused 7 to 6
    // and Function 8 to 10. Kinds 1 to 3 are the same in both.
    RenumberKinds(tree, {{4, 12}, {5, 4}, {6, 5}, {7, 6}, {8, 10}});
}

void ConvertFromOldNodeKinds(TExpToken* tree) {
    // The exact inverse of ConvertToOldNodeKinds: old 12 is Extended again, old 10 is Function,
    // and old 4 to 6 move up by one.
    RenumberKinds(tree, {{4, 5}, {5, 6}, {6, 7}, {10, 8}, {12, 4}});
}

}  // namespace engine::expr
