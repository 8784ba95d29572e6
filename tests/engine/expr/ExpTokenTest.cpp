// Expression nodes: the value buffer's growing and shrinking rules, argument lists, and what
// Assign and AssignValue copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace engine::expr {
namespace {

// The numbers are part of the serialised form and of every tree routine's switch.
static_assert(static_cast<int>(TExpTokenKind::Function) == 8);
// Checking codes spread across the whole range means an entry inserted or removed anywhere before
// one of them shifts its number and stops the build.
static_assert(static_cast<int>(TExpOperatorCode::NotEqual) == 4);
static_assert(static_cast<int>(TExpOperatorCode::UnaryPlus) == 16);
static_assert(static_cast<int>(TExpOperatorCode::StdDev) == 27);
static_assert(static_cast<int>(TExpOperatorCode::NotInSubQuery) == 37);
static_assert(static_cast<int>(TExpOperatorCode::Mod) == 72);
static_assert(static_cast<int>(TExpOperatorCode::CurrentGuid) == 102);
static_assert(static_cast<int>(TExpOperatorCode::CaseResults) == 108);

// A default-constructed node already holds a 1016-byte buffer, all zero, while Size stays 0, so
// capacity and Size are separate counters from the start.
TEST(ExpToken, NewNodeHasAZeroFilledMinimumBufferAndEmptyFields) {
    TExpToken node;
    EXPECT_EQ(node.ValueCapacity(), 1016);
    ASSERT_NE(node.Value(), nullptr);
    // ASSERT inside the loop stops at the first nonzero byte, and the streamed index names that
    // byte in the failure message.
    for (int i = 0; i < node.ValueCapacity(); ++i) ASSERT_EQ(node.Value()[i], 0) << "byte " << i;
    EXPECT_EQ(node.Size, 0);
    EXPECT_EQ(node.Kind, TExpTokenKind::None);
    EXPECT_EQ(node.DataType, TFieldDataType::None);
    EXPECT_FALSE(node.IsNull);
    EXPECT_TRUE(node.Arguments.empty());
    EXPECT_EQ(node.Left, nullptr);
    EXPECT_EQ(node.Source, nullptr);
    EXPECT_EQ(node.OwnerQuery, nullptr);
}

// One node walked through a sequence of size changes; each step names its rule.
TEST(ExpToken, BufferGrowsAndShrinksByTheRules) {
    // All steps act on one node, so each row's expected capacity depends on every row before it;
    // reordering the table changes which rule a row exercises.
    enum class Op { SetSize, Reserve };
    struct Step {
        const char* rule;
        Op op;
        std::int32_t n;
        std::int32_t capacity;
        std::int32_t size;
    };
    // Trace: the first row leaves 2000; SetValueSize(10) drops to 1016, not 10, showing the
    // minimum floor; Reserve(1500) against 3000 keeps 3000; Reserve never alters Size, which stays
    // 10 then 0; 1017 is the first size past the minimum and yields exactly 1017.
    const std::vector<Step> steps = {
        {"SetValueSize(2000) grows to 2000", Op::SetSize, 2000, 2000, 2000},
        {"SetValueSize(10) shrinks back to the minimum", Op::SetSize, 10, 1016, 10},
        {"SetValueSize of the same size changes nothing", Op::SetSize, 10, 1016, 10},
        {"Reserve(3000) grows, Size stays", Op::Reserve, 3000, 3000, 10},
        {"Reserve(1500) never shrinks a larger buffer", Op::Reserve, 1500, 3000, 10},
        {"Reserve(1016) gives exactly the minimum", Op::Reserve, 1016, 1016, 10},
        {"SetValueSize(0) releases the buffer", Op::SetSize, 0, 0, 0},
        {"Reserve(1) after a release gives the minimum", Op::Reserve, 1, 1016, 0},
        {"Reserve(-5) releases like 0", Op::Reserve, -5, 0, 0},
        {"SetValueSize(1017) grows a released buffer", Op::SetSize, 1017, 1017, 1017},
    };
    TExpToken node;
    for (const Step& step : steps) {
        if (step.op == Op::SetSize) {
            node.SetValueSize(step.n);
        } else {
            node.ReserveValueBuffer(step.n);
        }
        EXPECT_EQ(node.ValueCapacity(), step.capacity) << step.rule;
        EXPECT_EQ(node.Size, step.size) << step.rule;
        // A null pointer appears exactly when capacity is zero, so a released buffer has no
        // storage and every nonzero capacity has some.
        EXPECT_EQ(node.Value() == nullptr, step.capacity == 0) << step.rule;
    }
}

TEST(ExpToken, KeptBytesKeepTheirContentsAndGrownBytesAreZero) {
    TExpToken node;
    node.SetStringValue("abc");
    // Growing from 1016 to 5000 keeps the first 1016 bytes, including "abc" and its terminator.
    node.SetValueSize(5000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.Value()), 3), "abc");
    // Byte 1015 is the last one inside the minimum capacity; byte 4000 exists only in the grown
    // part.
    node.Value()[1015] = 7;
    node.Value()[4000] = 9;
    node.SetValueSize(10);  // back to 1,016 bytes: byte 1015 stays, 4000 is gone
    EXPECT_EQ(node.Value()[1015], 7);
    node.SetValueSize(5000);  // grows again with zeros
    EXPECT_EQ(node.Value()[1015], 7);
    // Byte 4000 reads zero because the shrink discarded everything past 1016 and regrowth fills
    // new bytes with zeros.
    EXPECT_EQ(node.Value()[4000], 0);
}

TEST(ExpToken, TypedValuesStayInsideTheBuffer) {
    TExpToken node;
    node.WriteValue<std::int64_t>(-5);
    EXPECT_EQ(node.ReadValue<std::int64_t>(), -5);
    // Capacity becomes 0 here; the following read returns zero without a buffer, and the write
    // reallocates the 1016-byte minimum, as the capacity check shows.
    node.ReserveValueBuffer(0);
    EXPECT_EQ(node.ReadValue<double>(), 0.0);  // released buffer reads as zero
    node.WriteValue<double>(2.5);              // and is reserved again for a write
    EXPECT_EQ(node.ValueCapacity(), 1016);
    EXPECT_EQ(node.ReadValue<double>(), 2.5);

    node.SetStringValue(std::string(2000, 'x'));
    // SetStringValue counts the terminating zero in Size: 2000 characters give 2001, and "hi"
    // below gives 3.
    EXPECT_EQ(node.Size, 2001);
    EXPECT_GE(node.ValueCapacity(), 2001);
    EXPECT_EQ(node.StringValue(), std::string(2000, 'x'));
    node.SetStringValue("hi");
    EXPECT_EQ(node.Size, 3);
    EXPECT_EQ(node.StringValue(), "hi");
    // The result depends on the stored bytes rather than on Size: the stale 100000 still yields
    // "hi".
    node.Size = 100000;  // a Size beyond the buffer never reads past it
    EXPECT_EQ(node.StringValue(), "hi");
}

TEST(ExpToken, ArgumentsBeyondTheListAreNullAndSetArgumentLengthensIt) {
    TExpToken node, a, b, c, d;
    // SetArgument at the next free index appends; index 5 on a list of three pads indexes 3 and 4
    // with null, giving size 6.
    node.SetArgument(0, &a);
    node.SetArgument(1, &b);
    node.SetArgument(2, &c);
    EXPECT_EQ(node.GetArgument(2), &c);
    EXPECT_EQ(node.GetArgument(3), nullptr);
    // A negative index returns null just like one past the end, rather than failing.
    EXPECT_EQ(node.GetArgument(-1), nullptr);
    node.SetArgument(5, &d);
    ASSERT_EQ(node.Arguments.size(), 6u);
    EXPECT_EQ(node.GetArgument(3), nullptr);
    EXPECT_EQ(node.GetArgument(4), nullptr);
    EXPECT_EQ(node.GetArgument(5), &d);
}

TEST(ExpToken, AssignSharesOperandsAndKeepsPositionAndConstantSource) {
    TExpToken left, right, arg, parent, constantSource;
    struct TStandInSource : TExpColumnSource {
    } columnSource;
    struct TStandInOwner : TExpOwner {
        TExpErrorContext ErrorContext() const override { return {}; }
    } owner;
    TExpToken source;
    // Every field gets a value different from its default, so any field Assign skips shows up as a
    // default in the copy.
    source.Text = "Nome";
    source.Kind = TExpTokenKind::Column;
    source.Code = TExpOperatorCode::Upper;
    source.OptimizeLevel = 2;
    source.EstimatedRecords = 12;
    source.EstimatedBytes = 1LL << 40;
    source.AndDepth = 3;
    source.Name = "Nome";
    source.FieldNumber = 4;
    source.TableName = "Empresas";
    source.Source = &columnSource;
    source.OwnerQuery = &owner;
    source.PrefixLength = 5;
    source.CaseInsensitive = true;
    source.Reserved = 1;
    source.DataType = TFieldDataType::String;
    source.SubType = TFieldSubType::FixedChar;
    // The buffer is grown to 1200 first; the short string written afterwards leaves capacity at
    // 1200, which the copy reproduces exactly.
    source.SetValueSize(1200);
    source.SetStringValue("abc");
    source.Scale = 2;
    source.Line = 7;
    source.Column = 9;
    source.Parent = &parent;
    source.Left = &left;
    source.Right = &right;
    source.ConstantSource = &constantSource;
    source.SetArgument(0, &arg);
    source.WritePosition = 11;

    TExpToken copy;
    // Line and Column are preset to nonzero values so the later checks can tell they were left
    // alone rather than reset to zero.
    copy.Line = 1;
    copy.Column = 2;
    // Pointer fields come across by address, while the value buffer is duplicated into storage
    // that belongs to the copy.
    copy.Assign(source);
    EXPECT_EQ(copy.Text, "Nome");
    EXPECT_EQ(copy.Kind, TExpTokenKind::Column);
    EXPECT_EQ(copy.Code, TExpOperatorCode::Upper);
    EXPECT_EQ(copy.OptimizeLevel, 2);
    EXPECT_EQ(copy.EstimatedRecords, 12);
    EXPECT_EQ(copy.EstimatedBytes, 1LL << 40);
    EXPECT_EQ(copy.AndDepth, 3);
    EXPECT_EQ(copy.Name, "Nome");
    EXPECT_EQ(copy.FieldNumber, 4);
    EXPECT_EQ(copy.TableName, "Empresas");
    EXPECT_EQ(copy.Source, &columnSource);
    EXPECT_EQ(copy.OwnerQuery, &owner);
    EXPECT_EQ(copy.PrefixLength, 5);
    EXPECT_TRUE(copy.CaseInsensitive);
    EXPECT_EQ(copy.Reserved, 1);
    EXPECT_EQ(copy.SubType, TFieldSubType::FixedChar);
    EXPECT_EQ(copy.ValueCapacity(), 1200);
    EXPECT_EQ(copy.StringValue(), "abc");
    EXPECT_NE(copy.Value(), source.Value());  // a buffer of its own
    EXPECT_EQ(copy.Scale, 2);
    // The same operand nodes, not copies.
    EXPECT_EQ(copy.Parent, &parent);
    EXPECT_EQ(copy.Left, &left);
    EXPECT_EQ(copy.Right, &right);
    EXPECT_EQ(copy.GetArgument(0), &arg);
    // Not copied.
    EXPECT_EQ(copy.Line, 1);
    EXPECT_EQ(copy.Column, 2);
    EXPECT_EQ(copy.ConstantSource, nullptr);
    EXPECT_EQ(copy.WritePosition, 0);
}

// A fresh node reads as kMinValueCapacity zero bytes whichever operation touches its buffer
// first, and a copy of a fresh node reads the same and keeps a buffer of its own.
TEST(ExpToken, FreshBufferReadsAsZerosWhateverTouchesItFirst) {
    // Each case is a captureless lambda, so it converts to a plain function pointer; it names the
    // first operation applied to a fresh node.
    struct TCase {
        const char* first;
        void (*touch)(TExpToken&);
        std::int32_t capacity;
    };
    const TCase cases[] = {
        {"ReadValue", [](TExpToken& n) { EXPECT_EQ(n.ReadValue<std::int64_t>(), 0); }, 1016},
        {"StringValue",
         [](TExpToken& n) {
             // A fresh buffer starts with a zero byte, so even with Size 9 the string read is
             // empty.
             n.Size = 9;
             EXPECT_EQ(n.StringValue(), "");
         },
         1016},
        {"WriteValue", [](TExpToken& n) { n.WriteValue<std::int32_t>(0); }, 1016},
        {"ReserveValueBuffer small", [](TExpToken& n) { n.ReserveValueBuffer(8); }, 1016},
        {"ReserveValueBuffer large", [](TExpToken& n) { n.ReserveValueBuffer(3000); }, 3000},
        {"SetStringValue",
         [](TExpToken& n) {
             n.SetStringValue("");
             // SetStringValue("") leaves Size 1 for the terminator; resetting it leaves the node
             // unchanged apart from its buffer.
             n.Size = 0;
         },
         1016},
        {"AssignValue of a fresh node",
         [](TExpToken& n) {
             const TExpToken fresh;
             n.AssignValue(fresh);
         },
         1016},
        {"const Value",
         [](TExpToken& n) { ASSERT_NE(static_cast<const TExpToken&>(n).Value(), nullptr); }, 1016},
    };
    for (const TCase& c : cases) {
        TExpToken node;
        c.touch(node);
        ASSERT_EQ(node.ValueCapacity(), c.capacity) << c.first;
        ASSERT_NE(node.Value(), nullptr) << c.first;
        for (int i = 0; i < node.ValueCapacity(); ++i) {
            ASSERT_EQ(node.Value()[i], 0) << c.first << ", byte " << i;
        }
        // After the checks the copy takes the value and the source's first byte is changed; the
        // copy still reading zero shows AssignValue duplicated the bytes instead of sharing the
        // buffer.
        TExpToken copy;
        copy.AssignValue(node);
        node.Value()[0] = 5;
        EXPECT_EQ(copy.ValueCapacity(), c.capacity) << c.first;
        EXPECT_EQ(copy.Value()[0], 0) << c.first;
    }

    // A fresh constant and one whose zero buffer was taken hold the same value; a written byte
    // tells them apart.
    TExpToken fresh;
    TExpToken touched;
    for (TExpToken* n : {&fresh, &touched}) {
        n->Kind = TExpTokenKind::Constant;
        n->Size = 8;
    }
    // This only obtains the buffer and writes nothing, so both nodes still read eight zero bytes.
    touched.Value();
    // SameNode must agree in both directions, both while the contents match and after they differ.
    EXPECT_TRUE(fresh.SameNode(touched));
    EXPECT_TRUE(touched.SameNode(fresh));
    // Byte 7 is the last of the eight bytes Size covers, so the change falls inside the value
    // being compared.
    touched.Value()[7] = 1;
    EXPECT_FALSE(fresh.SameNode(touched));
    EXPECT_FALSE(touched.SameNode(fresh));
}

TEST(ExpToken, AssignValueCopiesOnlyTheValue) {
    TExpToken source;
    source.DataType = TFieldDataType::Integer;
    source.SubType = TFieldSubType::AutoInc;
    // SetValueSize(4) on a fresh node keeps the 1016 minimum, so the capacity the target takes
    // over is 1016, not 4.
    source.SetValueSize(4);
    source.WriteValue<std::int32_t>(42);
    source.IsNull = true;
    source.Scale = 1;
    source.Text = "source";

    TExpToken target;
    target.Text = "target";
    target.Kind = TExpTokenKind::Constant;
    // The target's 3000-byte buffer is not kept: AssignValue reproduces the source's capacity of
    // 1016.
    target.SetValueSize(3000);
    target.AssignValue(source);
    EXPECT_EQ(target.ReadValue<std::int32_t>(), 42);
    EXPECT_EQ(target.ValueCapacity(), 1016);  // reserved as in the source
    EXPECT_TRUE(target.IsNull);
    EXPECT_EQ(target.DataType, TFieldDataType::Integer);
    EXPECT_EQ(target.SubType, TFieldSubType::AutoInc);
    EXPECT_EQ(target.Size, 4);
    EXPECT_EQ(target.Scale, 1);
    // Text and Kind stay the target's, so AssignValue carries only the value, its types, nullness,
    // Size and Scale.
    EXPECT_EQ(target.Text, "target");
    EXPECT_EQ(target.Kind, TExpTokenKind::Constant);

    TExpToken released;
    released.SetValueSize(0);  // Size is 0 already: nothing happens
    EXPECT_EQ(released.ValueCapacity(), 1016);
    // Only an explicit Reserve of 0 frees the buffer; AssignValue from it then leaves the target
    // with no storage and a null pointer.
    released.ReserveValueBuffer(0);
    target.AssignValue(released);
    EXPECT_EQ(target.ValueCapacity(), 0);
    EXPECT_EQ(target.Value(), nullptr);
}

// Nodes and minimum-size buffers freed by a statement are handed out again: a node made after
// many freed ones (in this thread or in another) is as fresh as the first, its buffer zeros, and
// a copy made from a reused buffer holds the copied bytes, not the old ones.
TEST(ExpToken, ReusedNodesAndBuffersStartFresh) {
    // Fills 100 nodes with a name, nonzero Size, IsNull set, a 900-byte string and an argument,
    // then frees them all, so reused memory holds stale content.
    const auto fillAndFree = [] {
        std::vector<TExpToken*> nodes;
        for (int i = 0; i < 100; ++i) {
            auto* node = new TExpToken;
            node->Name = "Column";
            node->Size = 7;
            node->IsNull = true;
            // 900 characters plus the terminator, 901 bytes, fit within the 1016 minimum, so every
            // freed buffer is of minimum size.
            node->SetStringValue(std::string(900, static_cast<char>('a' + i % 26)));
            // The node lists itself only so the argument list is non-empty; reuse without clearing
            // would then show.
            node->Arguments.push_back(node);
            nodes.push_back(node);
        }
        for (TExpToken* node : nodes) delete node;
    };
    const auto expectFresh = [] {
        std::vector<TExpToken*> nodes;
        for (int i = 0; i < 100; ++i) {
            auto* node = new TExpToken;
            EXPECT_TRUE(node->Name.empty());
            EXPECT_EQ(node->Size, 0);
            EXPECT_FALSE(node->IsNull);
            EXPECT_TRUE(node->Arguments.empty());
            ASSERT_EQ(node->ValueCapacity(), TExpToken::kMinValueCapacity);
            // Every byte of the minimum buffer must be zero even though the freed buffers held 900
            // letters each.
            for (int b = 0; b < node->ValueCapacity(); ++b) ASSERT_EQ(node->Value()[b], 0);
            nodes.push_back(node);
        }
        for (TExpToken* node : nodes) delete node;
    };
    fillAndFree();
    expectFresh();
    // The nodes are filled and freed on another thread, then checked on this one, which covers
    // nodes released outside the thread that later allocates.
    std::thread other(fillAndFree);
    other.join();
    expectFresh();

    // Copies into reused buffers: the source's bytes, then zeros to the end of the minimum.
    fillAndFree();
    TExpToken source;
    source.SetStringValue("xyz");
    TExpToken copy;
    copy.AssignValue(source);
    EXPECT_EQ(copy.StringValue(), "xyz");
    // Bytes from index 4 on lie past "xyz" and its terminator and must be zero, although a reused
    // buffer may have held letters there.
    for (int b = 4; b < copy.ValueCapacity(); ++b) ASSERT_EQ(copy.Value()[b], 0);
    TExpToken large;
    large.ReserveValueBuffer(5000);
    large.Value()[4999] = 9;
    // A larger source makes the copy grow to 5000 bytes, bringing the byte at 4999 along.
    copy.AssignValue(large);
    EXPECT_EQ(copy.ValueCapacity(), 5000);
    EXPECT_EQ(copy.Value()[4999], 9);
    // As with Reserve(1016) in the table, a request at or below the minimum shrinks a larger
    // buffer to 1016, whereas Reserve(1500) left 3000 untouched.
    copy.ReserveValueBuffer(10);
    EXPECT_EQ(copy.ValueCapacity(), TExpToken::kMinValueCapacity);
}

}  // namespace
}  // namespace engine::expr
