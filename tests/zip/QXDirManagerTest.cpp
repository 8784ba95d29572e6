// The in-memory directory: growth, the case-insensitive name index and its native errors.
#include <gtest/gtest.h>

#include <memory>

#include "platform/core/Streams.h"
#include "zip/QXDirManager.h"
#include "zip/QXException.h"

using namespace zipwriter;

namespace {

// Runs the action and returns the native error of the EQXException it throws, or -1 when nothing
// is thrown. An exception of any other type leaves the helper and fails the test.
int NativeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQXException& e) {
        // rfind with position 0 returns 0 only when the message begins with the plain text for the
        // error code. The directory's errors must therefore carry no component name in front.
        EXPECT_EQ(e.Message().rfind(QXMessageText(e.ErrorCode()), 0), 0u)
            << "no component prefix expected: " << e.Message();
        return e.NativeError();
    }
    return -1;
}

// The extra field's data starts with bytes 1 and 2. The copy tests change those bytes and check
// that the source still holds them, which shows whether data is shared.
TDirItem Named(const std::string& name) {
    TDirItem item;
    item.StoredName = name;
    item.Header.Signature = kCentralHeaderSignature;
    item.ExtraFields.push_back({0x1234, {1, 2, 3}});
    return item;
}

// Requires one index entry per item, each being the lower-cased stored name at the same position.
// Each stored name must also lead back to its own index through FindName.
void CheckIndex(TQXDirArray& dir) {
    ASSERT_EQ(dir.IndexCount(), static_cast<std::size_t>(dir.Count()));
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        EXPECT_EQ(dir.IndexEntry(static_cast<std::size_t>(i)),
                  WideLowerCase(dir.ItemAt(i).StoredName))
            << "entry " << i;
        EXPECT_EQ(dir.FindName(dir.ItemAt(i).StoredName), i);
    }
}

}  // namespace

// The table shows the growth step: from capacity 1000, item 1001 adds 2000 (3000), item 3001 adds
// 4000 (7000) and item 7001 adds 8000 (15000). After that each growth adds 10000 (25000, 35000,
// 45000).
TEST(QXDirArray, GrowsByADoublingStep) {
    TQXDirArray dir;
    struct Step {
        std::int32_t count, capacity;
    };
    const Step steps[] = {{1, 1000},     {1000, 1000},   {1001, 3000},   {3001, 7000},
                          {7001, 15000}, {15001, 25000}, {25001, 35000}, {35001, 45000}};
    std::int32_t n = 0;
    for (const auto& s : steps) {
        while (n < s.count) dir.SetCount(++n);
        EXPECT_EQ(dir.Capacity(), s.capacity) << "after item " << s.count;
    }
    // A count of zero gives back the whole capacity, not just the items.
    dir.SetCount(0);
    EXPECT_EQ(dir.Capacity(), 0);
    EXPECT_EQ(dir.Count(), 0);
    // A jump beyond capacity + step takes the requested size.
    TQXDirArray big;
    // From an empty array, capacity 0 plus the first step of 1000 is below 5000, so the capacity
    // becomes exactly 5000.
    big.SetCount(5000);
    EXPECT_EQ(big.Capacity(), 5000);
}

TEST(QXDirArray, NamesAreFoundIgnoringCase) {
    TQXDirArray dir;
    // The third name holds non-ASCII UTF-8 letters. Looking it up in upper case only works if the
    // index folds case beyond ASCII.
    const char* names[] = {"design/a.jpg", "x.dat", "A\xC3\xA7\xC3\xA3o.blb"};
    for (const char* name : names) {
        const std::int32_t i = dir.Count();
        // Each slot is created at the end and then named, so item i carries names[i].
        dir.SetCount(i + 1);
        dir.SetName(i, name);
    }
    EXPECT_EQ(dir.FindName("DESIGN/A.JPG"), 0);
    EXPECT_EQ(dir.FindName("X.Dat"), 1);
    EXPECT_EQ(dir.FindName("a\xC3\x87\xC3\x83O.BLB"), 2);
    EXPECT_EQ(dir.FindName("design/b.jpg"), -1);
    CheckIndex(dir);
    // A rename must remove the old lower-cased key from the index as well as add the new one.
    // Otherwise the old name would still resolve to item 1.
    dir.SetName(1, "Y.DAT");
    EXPECT_EQ(dir.FindName("x.dat"), -1);
    EXPECT_EQ(dir.FindName("y.dat"), 1);
    CheckIndex(dir);
}

TEST(QXDirArray, PutGetDeleteKeepTheIndexInStep) {
    TQXDirArray dir;
    dir.SetCount(3);
    dir.Put(0, Named("a"));  // appends to the empty index
    // With only slot 0 indexed, putting into slot 2 would leave a gap in the index, so it is
    // refused with qxeHashedListPut. Putting into slot 1 first lets slot 2 follow.
    EXPECT_EQ(NativeOf([&] { dir.Put(2, Named("c")); }), qxeHashedListPut);
    dir.Put(1, Named("b"));
    dir.Put(2, Named("c"));
    CheckIndex(dir);
    dir.Put(1, Named("B2"));  // replaces in place
    EXPECT_EQ(dir.FindName("b"), -1);
    EXPECT_EQ(dir.FindName("b2"), 1);

    TDirItem copy = dir.Get(1);
    copy.ExtraFields[0].Data[0] = 99;
    EXPECT_EQ(dir.ItemAt(1).ExtraFields[0].Data[0], 1) << "Get returns an independent copy";

    // An item added from a stream keeps it, with its position, until the item goes.
    auto stream = std::make_shared<platform::TMemoryStream>();
    std::weak_ptr<platform::TStream> watch = stream;
    // The item takes the only strong reference. The weak_ptr then shows whether the item alone
    // keeps the stream alive.
    dir.ItemAt(0).SourceStream = std::move(stream);
    dir.ItemAt(0).StreamOwned = true;
    dir.ItemAt(0).StreamPosition = 12;
    EXPECT_EQ(dir.Get(0).StreamPosition, 12u);
    EXPECT_TRUE(dir.Get(0).StreamOwned);
    EXPECT_FALSE(watch.expired());

    // Delete shifts the later items down and the index follows, so "B2" moves to slot 0 and "c" to
    // slot 1.
    dir.Delete(0);
    EXPECT_TRUE(watch.expired()) << "deleting the item frees the stream it owns";
    EXPECT_EQ(dir.Count(), 2);
    EXPECT_EQ(dir.ItemAt(0).StoredName, "B2");
    EXPECT_EQ(dir.ItemAt(1).StoredName, "c");
    CheckIndex(dir);

    struct Case {
        const char* what;
        std::function<void()> action;
        int native;
    };
    // The array now holds two items, so index 2 is one past the end. Each case hits a different
    // bounds check with its own native code.
    const Case cases[] = {
        {"put below", [&] { dir.Put(-1, Named("z")); }, qxeDirPutIndex},
        {"put above", [&] { dir.Put(2, Named("z")); }, qxeDirPutIndex},
        {"get above", [&] { (void)dir.Get(2); }, qxeDirGetIndex},
        {"get below", [&] { (void)dir.Get(-1); }, qxeDirGetIndex},
        {"item access", [&] { (void)dir.ItemAt(5); }, qxeDirItemIndex},
        {"delete", [&] { dir.Delete(2); }, qxeDirDeleteIndex},
        {"rename onto another item's name",
         [&] {
             // Writing StoredName directly bypasses the index, which still holds item 1's previous
             // name. SetName then runs with the stored name and the index disagreeing.
             dir.ItemAt(1).StoredName = "b2";  // the item's current name is item 0's
             dir.SetName(1, "d");
         },
         qxeHashedListSetName},
    };
    // A case that throws nothing returns -1 and fails the comparison, naming the case by its
    // description.
    for (const auto& c : cases) EXPECT_EQ(NativeOf(c.action), c.native) << c.what;
}

// Assign replaces both the items and the index of b. The old name stops resolving, and a's names
// resolve without regard to case.
TEST(QXDirArray, AssignCopiesWithoutSharing) {
    TQXDirArray a;
    a.SetCount(2);
    a.Put(0, Named("one"));
    a.Put(1, Named("two"));
    TQXDirArray b;
    b.SetCount(1);
    b.Put(0, Named("old"));
    b.Assign(a);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(b.FindName("old"), -1);
    EXPECT_EQ(b.FindName("TWO"), 1);
    // Changing b's extra field data must leave a's untouched. This shows that Assign copies the
    // nested byte vectors.
    b.ItemAt(0).ExtraFields[0].Data[1] = 42;
    EXPECT_EQ(a.ItemAt(0).ExtraFields[0].Data[1], 2);
    CheckIndex(b);
}

// Store writes the 46-byte header with every field in little-endian order. For example, CRC32
// 0x352441C2 lands as C2 41 24 35 and LocalHeaderOffset 0x01020304 as the final bytes 04 03 02 01.
// Fields left unset are expected as zero bytes.
TEST(QXDirArray, HeaderImageIsTheCentralDirectoryLayout) {
    TDirHeader h;
    h.Signature = kCentralHeaderSignature;
    h.VersionMadeBy = 20;
    h.VersionNeeded = 20;
    h.Flags = 0x0800;
    h.Method = 8;
    h.Time = 0x1234;
    h.Date = 0x5678;
    h.CRC32 = 0x352441C2;
    h.CompressedSize = 5;
    h.UncompressedSize = 3;
    h.NameLength = 5;
    h.ExternalAttributes = 0x20;
    h.LocalHeaderOffset = 0x01020304;
    std::uint8_t image[46];
    h.Store(image);
    const std::uint8_t expected[46] = {
        0x50, 0x4B, 0x01, 0x02, 20, 0, 20,   0, 0x00, 0x08, 8,    0,    0x34, 0x12, 0x78, 0x56,
        0xC2, 0x41, 0x24, 0x35, 5,  0, 0,    0, 3,    0,    0,    0,    5,    0,    0,    0,
        0,    0,    0,    0,    0,  0, 0x20, 0, 0,    0,    0x04, 0x03, 0x02, 0x01};
    for (int i = 0; i < 46; ++i) EXPECT_EQ(image[i], expected[i]) << "byte " << i;
    TDirHeader back;
    // Loading the image and storing it again must reproduce every byte, so Load reads each field
    // from the same offset that Store writes it to.
    back.Load(image);
    std::uint8_t again[46];
    back.Store(again);
    EXPECT_EQ(0, memcmp(image, again, 46));
}
