// The native error table and the message form of EQXException.
#include <gtest/gtest.h>

#include <map>

#include "zip/QXException.h"

using namespace zipwriter;

// Every native code from 0 to kQXMaxNativeCode must appear in the table, so a new native code
// without a test entry fails here. Entries such as 99 and -1 check that codes with no text fall
// back to index 0.
TEST(QXException, EveryNativeCodeMapsToItsText) {
    // native code -> text index, from the published table (codes outside map to 0).
    const std::map<int, int> table = {
        {0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {7, 1},   {16, 1},  {21, 1},  {24, 1},
        {5, 2},   {6, 3},   {8, 4},   {9, 5},   {10, 5},  {29, 5},  {11, 6},  {12, 6},  {15, 6},
        {18, 6},  {30, 6},  {31, 6},  {38, 6},  {42, 6},  {53, 6},  {54, 6},  {13, 7},  {14, 7},
        {17, 8},  {19, 9},  {23, 9},  {20, 10}, {22, 11}, {25, 11}, {33, 12}, {26, 13}, {27, 14},
        {28, 15}, {32, 16}, {34, 17}, {35, 18}, {36, 19}, {37, 20}, {39, 21}, {40, 22}, {41, 23},
        {43, 23}, {44, 24}, {45, 24}, {46, 25}, {47, 26}, {48, 27}, {57, 27}, {49, 28}, {50, 29},
        {51, 30}, {52, 31}, {55, 32}, {56, 33}, {58, 34}, {59, 34}, {60, 35}, {61, 36}, {62, 37},
        {63, 38}, {64, 38}, {65, 39}, {66, 39}, {67, 40}, {68, 0},  {99, 0},  {-1, 0},
    };
    for (int native = 0; native <= kQXMaxNativeCode; ++native) {
        EXPECT_TRUE(table.count(native)) << "native code " << native << " missing from the test";
    }
    // QXErrorCodeOf and the exception's ErrorCode must give the same index for each code, and the
    // exception keeps the native code unchanged.
    for (const auto& [native, index] : table) {
        EXPECT_EQ(QXErrorCodeOf(native), index) << "native code " << native;
        EQXException e(native);
        EXPECT_EQ(e.ErrorCode(), index) << "native code " << native;
        EXPECT_EQ(e.NativeError(), native);
    }
}

// Texts are returned raw, with their %s and %d placeholders still in them; substitution happens
// only when an exception builds its message. The two-argument text at index 17 is the one native
// code 34 fills with sizes.
TEST(QXException, TextsByIndex) {
    const std::map<int, std::string> texts = {
        {0, "Unknown error"},
        {1, "Index out of bounds"},
        {2, "Invalid compression mode. Mode must be in [0-9] range"},
        {5, "File name is blank. Specify appropriate file name"},
        {6, "File \"%s\" not found"},
        {7, "Archive is not open"},
        {12, "Cannot open file \"%s\""},
        {13, "Cannot proceed when update is not ended. Preceding EndUpdate call is required."},
        {17, "Invalid compressed size, rfs.size = %d, count = %d"},
        {20, "Archive is open. You should close it beore performing this operation."},
        {23, "Cannot compress file '%s'. Zip64 mode is not enabled"},
        {25, "Write to stream error"},
        {28,
         "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before "
         "archive creation instead of MakeSFX"},
        {31,
         "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate "
         "methods to add files several times"},
        {34, "Hashed list of file names is invalid"},
        {36, "File name is too long: \r\n\"%s\""},
        {38, "Invalid InitVector index = %d. Index should be >= 0 and < %d"},
        {39, "Disk is full. There is not enough free space on disk."},
        {40, "Invalid password. Cannot decompress encrypted file."},
    };
    for (const auto& [index, text] : texts) EXPECT_EQ(QXMessageText(index), text) << index;
    // An index past the last text gives the same text as index 0.
    EXPECT_EQ(std::string(QXMessageText(41)), "Unknown error");
}

// A message is an optional "component: " prefix, then the text with its arguments filled in, then
// " - Native error: " and the native code. The code is zero-padded to at least five digits, so 13
// becomes 00013 and 123456 stays six digits. An empty component name adds no prefix.
TEST(QXException, MessageForms) {
    struct Case {
        const char* what;
        EQXException error;
        const char* message;
    };
    // Native 34 maps to index 17, whose two %d fields take the two int64 arguments in order.
    // Native 12 maps to index 6, 33 to 12 and 61 to 36, each filled with a single string.
    const Case cases[] = {
        {"component prefix", EQXException(13, "Archiver"),
         "Archiver: Archive is not open - Native error: 00013"},
        {"formatted sizes", EQXException(34, "Archiver", {std::int64_t{1000}, std::int64_t{512}}),
         "Archiver: Invalid compressed size, rfs.size = 1000, count = 512 - Native error: 00034"},
        {"unknown code", EQXException(99), "Unknown error - Native error: 00099"},
        {"no component", EQXException(2), "Index out of bounds - Native error: 00002"},
        {"empty component name", EQXException(2, ""), "Index out of bounds - Native error: 00002"},
        {"five digits", EQXException(12345), "Unknown error - Native error: 12345"},
        {"widens", EQXException(123456), "Unknown error - Native error: 123456"},
        {"file name argument", EQXException(12, "Archiver", {std::string("/d/a.zip")}),
         "Archiver: File \"/d/a.zip\" not found - Native error: 00012"},
        {"name with a percent sign stays literal",
         EQXException(33, "A", {std::string("/d/100%s.dat")}),
         "A: Cannot open file \"/d/100%s.dat\" - Native error: 00033"},
        {"unformatted keeps the placeholder", EQXException(33, "A"),
         "A: Cannot open file \"%s\" - Native error: 00033"},
        {"carriage return and line feed", EQXException(61, "A", {std::string("/x")}),
         "A: File name is too long: \r\n\"/x\" - Native error: 00061"},
    };
    // what() must return the same characters as Message(), so code that catches a std::exception
    // sees the full message.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.Message(), c.message) << c.what;
        EXPECT_STREQ(c.error.what(), c.message) << c.what;
    }
    // A placeholder without its argument is a formatting error, never a crash.
    EXPECT_THROW(EQXException(34, "A", {std::int64_t{1}}), platform::EConvertError);
    EXPECT_THROW(EQXException(12, "A", {std::int64_t{1}}), platform::EConvertError);
}
