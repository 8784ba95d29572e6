// The BLOB stream of the engine datasets: its edge rules as one table of cases, each run on the
// memo of a record that holds "abc", with what the stream answered and what the table holds
// afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRABlobStream.h"
#include "engine/storage/BlobFile.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/DataSetTestTools.h"

namespace engine::components {
namespace {

using componenttest::DataSetTest;
using componenttest::TTestDataSet;
using platform::TSeekOrigin;
using platform::data::TBlobStreamMode;
using platform::data::TDataSetState;
using platform::data::TField;

class BlobStreamTest : public DataSetTest {
  protected:
    // The base fixture's setup has to run first; then CreateAgencias(2) makes the table, and
    // StoreAbc writes into its first record, which must already exist.
    void SetUp() override {
        DataSetTest::SetUp();
        CreateAgencias(2);
        StoreAbc();
    }
    // The first record's memo holds "abc".
    void StoreAbc() {
        // A dataset of its own. It is opened, edited on the record Open makes current, which is
        // the first, and posted. EdgeRules calls this again before each case, so every case starts
        // from "abc" whatever the case before it stored.
        auto data = DataSet();
        data->Open();
        data->Edit();
        data->FieldByName("Obs")->SetAsString("abc");
        data->Post();
    }

    // One Read of at most 64 bytes, with the string then cut to the count returned. A stream at or
    // past its end gives "" (count 0), and "abc" gives Read 3 and then "abc". A longer value would
    // be cut at 64.
    static std::string ReadAll(platform::TStream& stream) {
        std::string text(64, '\0');
        text.resize(static_cast<std::size_t>(stream.Read(text.data(), 64)));
        return text;
    }
    // The caller owns the stream on the dataset's Obs field, so its lifetime is the caller's
    // scope. The cases rely on that scope to end a writer before the next stream is made.
    static std::unique_ptr<platform::TStream> Stream(TTestDataSet& data, TBlobStreamMode mode) {
        return data.CreateBlobStream(data.FieldByName("Obs"), mode);
    }
    // What the table holds in the first record's memo.
    std::string Stored() {
        // A separate dataset opened after the case's dataset is closed, so it reads what was
        // posted, from the first record.
        auto reader = DataSet();
        reader->Open();
        return reader->FieldByName("Obs")->AsString();
    }
};

// The message of the error an action raises, engine errors by their code.
std::string Outcome(const std::function<std::string()>& action) {
    // Any other exception type is not caught and leaves the test.
    try {
        return action();
    } catch (const EKESTRAEngineError& error) {
        // Engine errors are compared by code, not by their message text.
        return "engine error " + std::to_string(error.ErrorCode());
    } catch (const platform::Exception& error) {
        return error.Message();
    }
}

TEST_F(BlobStreamTest, EdgeRules) {
    using Owned = std::unique_ptr<platform::TStream>;
    // One row of the EdgeRules table, run by the loop at the end of this test.
    struct Case {
        const char* name;
        // Editing (the record is posted afterwards, or cancelled after an error).
        bool edit;
        // Gets the case's dataset and its Obs field; its string, or the message of its error
        // through Outcome, is compared with answer.
        std::function<std::string(TTestDataSet&, TField&)> run;
        std::string answer;
        // What Stored reads after the loop has posted or cancelled the edit and closed the
        // dataset.
        std::string stored;
        // The edit is cancelled instead of posted.
        bool cancel = false;
    };
    const Case cases[] = {
        {"a writing stream empties the value at once", true,
         [](TTestDataSet& d, TField& obs) {
             {
                 // The stream lives only in this inner block. The test expects Size 0 right after
                 // a writing stream is made: the value is emptied on creation, not on the first
                 // write.
                 Owned s = Stream(d, TBlobStreamMode::bmWrite);
                 if (s->Size() != 0) return std::string("not emptied");
             }
             auto& blob = static_cast<platform::data::TBlobField&>(obs);
             // Modified 1 means the field counts as changed although nothing was written, so the
             // post stores the empty memo and stored is "".
             return "'" + obs.AsString() + "' modified " + std::to_string(blob.Modified());
         },
         "'' modified 1", ""},
        {"a second writer goes on with what the first wrote", true,
         [](TTestDataSet& d, TField&) {
             { Stream(d, TBlobStreamMode::bmWrite)->WriteBuffer("xyz", 3); }
             // The first writer is gone by now. A read-write stream made afterwards sees its
             // "xyz", not the posted "abc".
             Owned s = Stream(d, TBlobStreamMode::bmReadWrite);
             const std::string seen = ReadAll(*s);
             // The read left the position at 3 already; seeking to the end makes the write an
             // append whatever was read, giving "xyzdef".
             s->Seek(0, TSeekOrigin::soEnd);
             s->WriteBuffer("def", 3);
             return seen;
         },
         "xyz", "xyzdef"},
        {"reading past the end gives nothing", false,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmRead);
             const std::string first = ReadAll(*s);
             // The first ReadAll moves the position to 3, so the second returns 0 bytes: "abc|".
             return first + "|" + ReadAll(*s);
         },
         "abc|", "abc"},
        {"a seek past the end is allowed and reads nothing", false,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmRead);
             // Ten past the end of a 3-byte value is 13. The read there gives nothing, and the
             // position stays 13 rather than being clamped to 3.
             const std::int64_t at = s->Seek(10, TSeekOrigin::soEnd);
             return std::to_string(at) + " '" + ReadAll(*s) + "' " + std::to_string(s->Position());
         },
         "13 '' 13", "abc"},
        {"a seek before the start is refused", false,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmRead);
             // Position 2 first, so the test can check that the refused seeks leave it there.
             s->Seek(2, TSeekOrigin::soBeginning);
             std::string answer;
             // Each target is -1: 0-1 from the start, 2-3 from the current position, 3-4 from the
             // end. Each is refused with the same message.
             for (auto [offset, origin] : {std::pair{-1, TSeekOrigin::soBeginning},
                                           std::pair{-3, TSeekOrigin::soCurrent},
                                           std::pair{-4, TSeekOrigin::soEnd}}) {
                 answer += Outcome([&, offset = offset, origin = origin] {
                               return std::to_string(s->Seek(offset, origin));
                           }) +
                           "; ";
             }
             answer += std::to_string(s->Position());
             // Three back from the end of 3 bytes lands exactly on 0, the edge that is still
             // allowed.
             return answer + " " + std::to_string(s->Seek(-3, TSeekOrigin::soEnd));
         },
         "Invalid stream position; Invalid stream position; Invalid stream position; 2 0", "abc"},
        {"a seek beyond the largest value is refused", false,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmRead);
             return Outcome([&] {
                 // 2^31 = 2147483648 from the start; the expected answer is a refused position,
                 // not a number.
                 return std::to_string(s->Seek(std::int64_t{1} << 31, TSeekOrigin::soBeginning));
             });
         },
         "Invalid stream position", "abc"},
        {"a write past the largest value is refused", true,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmReadWrite);
             // Seeking exactly to the largest size raises nothing. An error here would escape to
             // the loop's Outcome and give a different answer.
             s->Seek(static_cast<std::int64_t>(engine::storage::kMaxBlobValueSize),
                     TSeekOrigin::soBeginning);
             // One byte written at that position would make the value longer than the largest
             // allowed, so the write fails with KESTRA_INVALIDBLOBLEN. The case cancels, keeping
             // "abc".
             return Outcome([&] { return std::to_string(s->Write("x", 1)); });
         },
         "engine error " + std::to_string(engine::storage::KESTRA_INVALIDBLOBLEN), "abc", true},
        {"setting the size it has changes nothing", true,
         [](TTestDataSet& d, TField& obs) {
             int changes = 0;
             // Counts change events on the field while the size is set to the size it already has.
             obs.OnChange = [&](TField&) { ++changes; };
             {
                 Owned s = Stream(d, TBlobStreamMode::bmReadWrite);
                 // 3 is the length of "abc".
                 s->SetSize(3);
                 auto& blob = static_cast<TKESTRABlobStream&>(*s);
                 // Checked while the stream still exists, before its end of scope.
                 if (blob.Modified()) return std::string("modified");
             }
             // The handler refers to the local counter, which is gone once run returns, while the
             // field lives on through the post.
             obs.OnChange = nullptr;
             auto& blob = static_cast<platform::data::TBlobField&>(obs);
             // "0 0": no change event and no modified flag, so the post stores "abc" unchanged.
             return std::to_string(changes) + " " + std::to_string(blob.Modified());
         },
         "0 0", "abc"},
        {"a larger size grows the value with zeros", true,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmReadWrite);
             // 3 grows to 5. The stored value is compared with a string built with an explicit
             // length, since the two zero bytes would end a C string at "abc".
             s->SetSize(5);
             return std::to_string(s->Size());
         },
         "5", std::string("abc\0\0", 5)},
        {"truncating cuts at the position", true,
         [](TTestDataSet& d, TField&) {
             Owned s = Stream(d, TBlobStreamMode::bmReadWrite);
             s->Seek(1, TSeekOrigin::soBeginning);
             // The position is 1, so only "a" is kept.
             static_cast<TKESTRABlobStream&>(*s).Truncate();
             return std::to_string(s->Size());
         },
         "1", "a"},
        {"a read-write stream in browse state is refused", false,
         [](TTestDataSet& d, TField&) {
             return Outcome([&] {
                 // The case has edit false, so the dataset browses, and a read-write stream is
                 // refused with the table-named state message.
                 Stream(d, TBlobStreamMode::bmReadWrite);
                 return std::string("made");
             });
         },
         "TabelaAgencias: Table is not in edit or insert mode", "abc"},
        {"a writing stream on a read-only field is refused", true,
         [](TTestDataSet& d, TField& obs) {
             obs.SetReadOnly(true);
             // The inner Outcome catches the refusal, so the read-only flag is restored on the
             // next line even when the stream is refused.
             const std::string answer = Outcome([&] {
                 Stream(d, TBlobStreamMode::bmWrite);
                 return std::string("made");
             });
             obs.SetReadOnly(false);
             return answer;
         },
         "TabelaAgencias: Field 'Obs' cannot be modified", "abc", true},
        {"reading streams give their value back when they go", false,
         [](TTestDataSet& d, TField&) {
             // More than the cursor can hold open at one time.
             for (int i = 0; i < 300; ++i) {
                 // Each stream is destroyed at the end of its iteration; the first iteration that
                 // loses the value is reported.
                 Owned s = Stream(d, TBlobStreamMode::bmRead);
                 if (ReadAll(*s) != "abc") return std::string("lost at ") + std::to_string(i);
             }
             return std::string("ok");
         },
         "ok", "abc"},
        {"a stream of an empty view stays closed", false,
         [](TTestDataSet& d, TField&) {
             // No record of the two has Cod 99, so the view is empty. The filter belongs to this
             // case's dataset only, so Stored still reads "abc".
             d.Cursor()->ActivateFilter(d.Cursor()->AddFilter({.Text = "Cod = 99"}));
             d.First();
             Owned s = Stream(d, TBlobStreamMode::bmRead);
             char byte = 0;
             const auto opened = static_cast<TKESTRABlobStream&>(*s).Opened();
             // "0 0 0": a stream over no record is not opened, and reads and sizes as empty
             // instead of failing.
             return std::to_string(opened) + " " + std::to_string(s->Read(&byte, 1)) + " " +
                    std::to_string(s->Size());
         },
         "0 0 0", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // StoreAbc runs with its own dataset before this case's dataset is opened, so the case
        // edits the freshly stored "abc".
        StoreAbc();
        auto data = DataSet();
        data->Open();
        if (c.edit) data->Edit();
        // Outcome turns an unexpected error from a case into its answer, so one failing case does
        // not stop the rest of the table.
        const std::string answer = Outcome([&] { return c.run(*data, *data->FieldByName("Obs")); });
        EXPECT_EQ(answer, c.answer);
        // Only an edit still open is ended. Cases with cancel set drop what their error left
        // behind; the others post their writes.
        if (data->State() == TDataSetState::dsEdit) {
            if (c.cancel) {
                data->Cancel();
            } else {
                data->Post();
            }
        }
        // Closed before Stored opens its own dataset on the table.
        data->Close();
        EXPECT_EQ(Stored(), c.stored);
    }
}

TEST_F(BlobStreamTest, AValueWrittenInAnInsertIsPostedWithTheRecord) {
    auto data = DataSet();
    data->Open();
    // A new record: the memo written below belongs to the insert and has to be stored by the same
    // Post.
    data->Append();
    data->FieldByName("Cod")->SetAsInteger(7);
    data->FieldByName("Nome")->SetAsString("Sete");
    {
        // The stream is scoped so it is destroyed before the Post.
        auto stream = data->CreateBlobStream(data->FieldByName("Obs"), TBlobStreamMode::bmWrite);
        stream->WriteBuffer("mem\xF3ria", 7);  // the engine's own bytes
    }
    data->Post();
    // Cod 7 is above the fixture's codes, so the appended record is the last one.
    data->Last();
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 7);
    EXPECT_EQ(data->FieldByName("Obs")->AsString(), "memória");
    // The values of posted records are written: the next edits open and free their own.
    for (int i = 0; i < 200; ++i) {
        data->Edit();
        data->FieldByName("Obs")->SetAsString("versão " + std::to_string(i));
        data->Post();
    }
    EXPECT_EQ(data->FieldByName("Obs")->AsString(), "versão 199");
}

}  // namespace
}  // namespace engine::components
