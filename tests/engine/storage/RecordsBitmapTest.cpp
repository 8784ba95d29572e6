// Record bitmap: the sizing rules, full and empty words, out-of-range records, and a
// comparison against a plain vector<bool> model over random operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/RecordsBitmap.h"

namespace {

using engine::storage::TRecordsBitmap;

// Builds a bitmap of the given size with the listed records set. SetBit ignores records outside
// 1..size, as a later test checks, so any listed record beyond the size is silently dropped.
TRecordsBitmap WithBits(std::int32_t size, std::initializer_list<std::int32_t> records) {
    TRecordsBitmap bitmap;
    bitmap.SetSize(size);
    for (std::int32_t r : records) bitmap.SetBit(r);
    return bitmap;
}

// A default bitmap has size 0, so searches, SetAll and Invert must all treat it as having no
// records and touch no word.
TEST(RecordsBitmap, NewBitmapIsEmpty) {
    TRecordsBitmap bitmap;
    EXPECT_EQ(bitmap.Size(), 0);
    EXPECT_EQ(bitmap.CountBits(), 0);
    std::int32_t r = 0;
    // Start 0 forwards and start 1 backwards are the nearest starts that would reach record 1, the
    // first valid record; both must fail on an empty bitmap.
    EXPECT_FALSE(bitmap.FindNext(r, 1));
    r = 1;
    EXPECT_FALSE(bitmap.FindPrior(r, 1));
    bitmap.SetAll();
    bitmap.Invert();
    EXPECT_EQ(bitmap.CountBits(), 0);
}

TEST(RecordsBitmap, PartialLastWordStaysCleanThroughSetAllAndInvert) {
    TRecordsBitmap bitmap;
    bitmap.SetSize(33);
    // Records are counted from 1, 32 to a word, so 33 records need two words, the second using
    // only one bit for record 33.
    EXPECT_EQ(bitmap.WordCount(), 2);
    bitmap.SetAll();
    EXPECT_EQ(bitmap.CountBits(), 33);
    bitmap.SetSize(64);  // bits 34 to 64 were never set
    // The count stays 33 after the grow, so SetAll wrote only the bits inside the size, not whole
    // words.
    EXPECT_EQ(bitmap.CountBits(), 33);
    EXPECT_FALSE(bitmap.GetBit(34));
    bitmap.SetSize(33);
    // Invert at size 33 flips exactly the 33 set records to clear; a stray tail bit would flip to
    // set and raise the count.
    bitmap.Invert();
    EXPECT_EQ(bitmap.CountBits(), 0);
}

TEST(RecordsBitmap, ShrinkingClearsWhatFallsOffAndGrowingShowsItClear) {
    TRecordsBitmap bitmap = WithBits(40, {3, 5, 40});
    // Shrinking to 10 must clear record 40, not merely hide it, or growing back to 40 would bring
    // it back.
    bitmap.SetSize(10);
    EXPECT_TRUE(bitmap.GetBit(3));
    EXPECT_TRUE(bitmap.GetBit(5));
    EXPECT_EQ(bitmap.CountBits(), 2);
    bitmap.SetSize(40);
    EXPECT_FALSE(bitmap.GetBit(40));
    // After growing back, only records 3 and 5 remain.
    EXPECT_EQ(bitmap.CountBits(), 2);

    // Within one word too: a cut to 4 drops 5, and growing again shows 5 clear.
    bitmap.SetSize(4);
    // Records 3 and 5 share the first word, so the cut to 4 must mask inside that word, not only
    // drop whole words; after growing to 33, only record 3 is left.
    bitmap.SetSize(33);
    EXPECT_EQ(bitmap.CountBits(), 1);
    EXPECT_TRUE(bitmap.GetBit(3));

    // Size 0 frees everything; growing from there is clean.
    bitmap.SetSize(0);
    // A negative size is expected to leave the size at 0 rather than fail, as the next line reads
    // back.
    bitmap.SetSize(-7);
    EXPECT_EQ(bitmap.Size(), 0);
    bitmap.SetSize(64);
    // Growing from size 0 must show no leftover bits from the words held before.
    EXPECT_EQ(bitmap.CountBits(), 0);
}

TEST(RecordsBitmap, RecordsOutsideTheSizeReadClearAndAreIgnored) {
    TRecordsBitmap bitmap = WithBits(40, {1, 40});
    // Records 0 and below lie before the first record. Record 41 sits in the same last word as 40,
    // since the second word covers 33 to 64. Records 64 and 65 lie at and past that word's end,
    // and the 32-bit extremes probe the index arithmetic at its limits.
    const std::int32_t outside[] = {0, -5, 41, 64, 65, INT32_MAX, INT32_MIN};
    for (std::int32_t r : outside) {
        EXPECT_FALSE(bitmap.GetBit(r)) << "record " << r;
        bitmap.SetBit(r);
        bitmap.ClearBit(r);
    }
    // Only records 1 and 40 remain, so no outside SetBit landed on a valid record and no outside
    // ClearBit removed one.
    EXPECT_EQ(bitmap.CountBits(), 2);
    EXPECT_FALSE(bitmap.GetBit(41)) << "a set beyond the size never lands in the last word";
}

// FindNext and FindPrior are expected to move the record to the count-th set record strictly after
// or before the start and return true, or leave it unchanged and return false.
TEST(RecordsBitmap, FindNextAndPriorCases) {
    struct Case {
        const char* name;
        TRecordsBitmap bitmap;
        bool forwards;
        std::int32_t start;
        std::int32_t count;
        bool found;
        std::int32_t expected;  // the record afterwards (the start when not found)
    };
    TRecordsBitmap full64;
    full64.SetSize(64);
    full64.SetAll();
    // full100 copies full64's two full words and grows to 100, so records 65 to 99 are clear.
    // Setting 100 then leaves an empty third word (65 to 96) and a tail word (97 to 100) holding
    // only record 100.
    TRecordsBitmap full100 = full64;
    full100.SetSize(100);
    full100.SetBit(100);
    // Worked cases: in full64, from 10 the 32nd set record is 42, since 11 is the first. Backwards
    // from 65, 64 is the first and 64 - 39 = 25 is the 40th. In full100, the 64 records of the
    // full words come first, so the 65th is record 100.
    const Case cases[] = {
        {"next, 2nd of 3 and 5", WithBits(40, {3, 5, 40}), true, 0, 2, true, 5},
        {"prior from after the end", WithBits(40, {3, 5, 40}), false, 41, 1, true, 40},
        {"next skips the start itself", WithBits(40, {3, 5, 40}), true, 3, 1, true, 5},
        {"prior skips the start itself", WithBits(40, {3, 5, 40}), false, 5, 1, true, 3},
        {"next beyond the last set bit", WithBits(40, {3, 5, 40}), true, 40, 1, false, 40},
        {"next, count larger than the set bits", WithBits(40, {3, 5, 40}), true, 0, 4, false, 0},
        {"prior, count larger than the set bits", WithBits(40, {3, 5}), false, 41, 3, false, 41},
        {"prior from 1 finds nothing", WithBits(40, {1}), false, 1, 1, false, 1},
        {"next across a full word", full64, true, 0, 40, true, 40},
        {"next from inside a full word", full64, true, 10, 32, true, 42},
        {"prior across a full word", full64, false, 65, 40, true, 25},
        {"next over full words to the tail", full100, true, 0, 65, true, 100},
        {"prior over an empty middle", full100, false, 101, 2, true, 64},
        {"next over empty words", WithBits(200, {199}), true, 0, 1, true, 199},
        {"prior over empty words", WithBits(200, {2}), false, 201, 1, true, 2},
        {"next with count 0", WithBits(40, {3}), true, 0, 0, false, 0},
        {"next from a negative start", WithBits(40, {1}), true, -9, 1, true, 1},
        {"prior from far beyond the end", WithBits(40, {40}), false, 1000, 1, true, 40},
        {"next at the largest start", WithBits(40, {40}), true, INT32_MAX, 1, false, INT32_MAX},
        {"prior at the smallest start", WithBits(40, {1}), false, INT32_MIN, 1, false, INT32_MIN},
        {"last bit of a full word, backwards", WithBits(64, {32, 64}), false, 64, 1, true, 32},
    };
    for (const Case& c : cases) {
        std::int32_t r = c.start;
        // The cases are reached through a const reference, so both searches are const member
        // functions and work on the case's own bitmap.
        const bool found =
            c.forwards ? c.bitmap.FindNext(r, c.count) : c.bitmap.FindPrior(r, c.count);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(r, c.expected) << c.name;
    }
}

TEST(RecordsBitmap, CountBitsOverFullEmptyAndMixedWords) {
    TRecordsBitmap bitmap;
    // Size 167 is five full words plus a tail word of 7 records (161 to 167), whose other 25 bits
    // are unused.
    bitmap.SetSize(32 * 5 + 7);
    for (std::int32_t r = 1; r <= 32; ++r) bitmap.SetBit(r);    // word 0 full
    bitmap.SetBit(70);                                          // word 2 mixed
    for (std::int32_t r = 97; r <= 128; ++r) bitmap.SetBit(r);  // word 3 full
    bitmap.SetBit(167);                                         // the tail's last record
    EXPECT_EQ(bitmap.CountBits(), 32 + 1 + 32 + 1);
    bitmap.Invert();
    // Invert sets every clear record in 1 to 167: 167 minus the 66 set records gives 101. Flipped
    // unused tail bits would push the count past that.
    EXPECT_EQ(bitmap.CountBits(), 167 - 66);
}

TEST(RecordsBitmap, CombiningKeepsTheTailClear) {
    TRecordsBitmap a = WithBits(33, {1, 2, 33});
    TRecordsBitmap b = WithBits(33, {2, 3, 33});
    TRecordsBitmap both = a;
    // a holds 1, 2 and 33 and b holds 2, 3 and 33, so the AND keeps 2 and 33, and the OR below
    // gives 1, 2, 3 and 33. Record 33 is the only used bit of each second word.
    both.AndWith(b);
    EXPECT_EQ(both.CountBits(), 2);
    EXPECT_TRUE(both.GetBit(2));
    EXPECT_TRUE(both.GetBit(33));
    TRecordsBitmap either = a;
    either.OrWith(b);
    EXPECT_EQ(either.CountBits(), 4);

    // A bitmap of another size: records it does not cover count as clear in it.
    TRecordsBitmap big;
    big.SetSize(100);
    big.SetAll();
    TRecordsBitmap small = WithBits(10, {4});
    small.OrWith(big);
    // small keeps its size of 10, so from big's 100 set records the OR takes only those inside
    // 1..10, leaving all 10 set.
    EXPECT_EQ(small.CountBits(), 10);
    big.AndWith(WithBits(10, {4}));
    // The operand covers only records 1 to 10, so big's records 11 to 100 are ANDed with clear and
    // only record 4 survives.
    EXPECT_EQ(big.CountBits(), 1);
}

TEST(RecordsBitmap, AssignCopiesSizeAndBitsEitherWay) {
    TRecordsBitmap source = WithBits(100, {1, 50, 100});
    TRecordsBitmap target = WithBits(10, {2, 3});
    // Assign takes the source's size as well as its bits, so the target grows from 10 to 100 and
    // loses its own records 2 and 3.
    target.Assign(source);
    EXPECT_EQ(target.Size(), 100);
    EXPECT_EQ(target.CountBits(), 3);
    EXPECT_TRUE(target.GetBit(50));
    EXPECT_FALSE(target.GetBit(2));

    TRecordsBitmap shrinking = WithBits(300, {5, 250});
    shrinking.Assign(WithBits(10, {7}));
    EXPECT_EQ(shrinking.Size(), 10);
    EXPECT_EQ(shrinking.CountBits(), 1);
    shrinking.SetSize(300);
    // After Assign shrank the bitmap to 10, growing back to 300 must show 250 clear, so Assign
    // must not leave the old words past the new size.
    EXPECT_FALSE(shrinking.GetBit(250));

    // Self-assignment must keep the single record 7 rather than clear it while copying.
    shrinking.Assign(shrinking);
    EXPECT_EQ(shrinking.CountBits(), 1);
}

// Random operations against a vector<bool>, over sizes around word boundaries.
TEST(RecordsBitmap, AgreesWithAPlainModel) {
    // A fixed seed makes any failing step repeat on every run.
    std::mt19937 random(20221);
    // The sizes sit on both sides of the 32- and 64-record word boundaries, plus a few larger
    // ones.
    for (std::int32_t size : {1, 31, 32, 33, 63, 64, 65, 97, 200}) {
        TRecordsBitmap bitmap;
        bitmap.SetSize(size);
        // The model is indexed by record number 1..size, so slot 0 is never used.
        std::vector<bool> model(static_cast<std::size_t>(size) + 1, false);
        auto pick = [&] {
            return static_cast<std::int32_t>(random() % static_cast<unsigned>(size)) + 1;
        };
        for (int step = 0; step < 400; ++step) {
            const std::int32_t r = pick();
            // Cases 0 to 2 make setting three times as likely as clearing; case 7 changes nothing
            // and only runs the checks.
            switch (random() % 8) {
                case 0:
                case 1:
                case 2:
                    bitmap.SetBit(r);
                    model[r] = true;
                    break;
                case 3:
                    bitmap.ClearBit(r);
                    model[r] = false;
                    break;
                case 4:
                    bitmap.Invert();
                    // Only records 1..size are inverted, matching the bitmap, which has no record
                    // 0.
                    for (std::int32_t i = 1; i <= size; ++i) model[i] = !model[i];
                    break;
                case 5:  // fill a run, to make full words
                    for (std::int32_t i = r; i <= size && i < r + 40; ++i) {
                        bitmap.SetBit(i);
                        model[i] = true;
                    }
                    break;
                case 6:  // clear a run, to make empty words
                    for (std::int32_t i = r; i <= size && i < r + 40; ++i) {
                        bitmap.ClearBit(i);
                        model[i] = false;
                    }
                    break;
                default:
                    break;
            }
            std::int32_t count = 0;
            for (std::int32_t i = 1; i <= size; ++i) count += model[i] ? 1 : 0;
            ASSERT_EQ(bitmap.CountBits(), count) << "size " << size << " step " << step;

            const std::int32_t start =
                static_cast<std::int32_t>(random() % static_cast<unsigned>(size + 2));
            const std::int32_t n = static_cast<std::int32_t>(random() % 40) + 1;
            std::int32_t expectedNext = -1;
            // The expected answer counts set records strictly after the start, and -1 means fewer
            // than n exist.
            for (std::int32_t i = start + 1, seen = 0; i <= size; ++i) {
                if (model[i] && ++seen == n) {
                    expectedNext = i;
                    break;
                }
            }
            std::int32_t expectedPrior = -1;
            for (std::int32_t i = start - 1, seen = 0; i >= 1; --i) {
                if (model[i] && ++seen == n) {
                    expectedPrior = i;
                    break;
                }
            }
            std::int32_t next = start;
            EXPECT_EQ(bitmap.FindNext(next, n), expectedNext != -1)
                << "size " << size << " next from " << start << " count " << n;
            // When nothing is found, the record must come back unchanged.
            EXPECT_EQ(next, expectedNext != -1 ? expectedNext : start);
            std::int32_t prior = start;
            EXPECT_EQ(bitmap.FindPrior(prior, n), expectedPrior != -1)
                << "size " << size << " prior from " << start << " count " << n;
            EXPECT_EQ(prior, expectedPrior != -1 ? expectedPrior : start);
        }
    }
}

// Two bitmaps of a few set records among many (those that list their records) and dense ones,
// combined with each other, against two vector<bool> models: the list kept beside the words
// answers as the words do, through clears, repeats, records set out of order, shrinking and
// growing, and every combination of listing and word-wise operands.
TEST(RecordsBitmap, SparseBitmapsListingTheirRecordsAgreeWithAPlainModel) {
    // A fixed seed makes any failing step repeat on every run.
    std::mt19937 random(5402);
    using TModel = std::vector<bool>;
    // These count the steps after which the changed bitmap reports Listed() as true or false, so
    // the end of the test can check that both ways of answering ran.
    std::int32_t listedSteps = 0;
    std::int32_t wordSteps = 0;
    for (std::int32_t size : {40, 700, 5000}) {
        TRecordsBitmap bitmaps[2];
        TModel models[2];
        for (int i = 0; i < 2; ++i) {
            bitmaps[i].SetSize(size);
            models[i].assign(static_cast<std::size_t>(size) + 1, false);
        }
        auto pick = [&] {
            return static_cast<std::int32_t>(random() % static_cast<unsigned>(size)) + 1;
        };
        for (int step = 0; step < 1500; ++step) {
            const int which = static_cast<int>(random() % 2);
            TRecordsBitmap& bitmap = bitmaps[which];
            TRecordsBitmap& other = bitmaps[1 - which];
            TModel& model = models[static_cast<std::size_t>(which)];
            const TModel& otherModel = models[static_cast<std::size_t>(1 - which)];
            const std::int32_t r = pick();
            // Cases 0 to 3 set records, weighting the mix toward sparse bitmaps.
            switch (random() % 14) {
                case 0:
                case 1:
                case 2:
                case 3:  // a few records, in any order, some of them twice
                    bitmap.SetBit(r);
                    model[static_cast<std::size_t>(r)] = true;
                    break;
                case 4:
                case 5:
                    bitmap.ClearBit(r);
                    model[static_cast<std::size_t>(r)] = false;
                    break;
                case 6:
                    bitmap.ClearAll();
                    model.assign(model.size(), false);
                    break;
                case 7:
                    bitmap.AndWith(other);
                    // Both bitmaps share the size, so the model combines slot by slot over the
                    // same range.
                    for (std::size_t i = 1; i < model.size(); ++i) model[i] = model[i] && otherModel[i];
                    break;
                case 8:
                    bitmap.OrWith(other);
                    for (std::size_t i = 1; i < model.size(); ++i) model[i] = model[i] || otherModel[i];
                    break;
                case 9:
                    bitmap.Assign(other);
                    model = otherModel;
                    break;
                case 10:  // the dense kinds, rarely, so that the lists come back after them
                    if (random() % 4 != 0) break;
                    if (random() % 2 == 0) {
                        bitmap.SetAll();
                        model.assign(model.size(), true);
                    } else {
                        bitmap.Invert();
                        for (std::size_t i = 1; i < model.size(); ++i) model[i] = !model[i];
                    }
                    // SetAll's assign also set slot 0, which is no record, so it is reset to keep
                    // the count loop and searches over records only.
                    model[0] = false;
                    break;
                case 11: {  // cut and grow again: what fell off comes back clear
                    // Cutting to r and growing back must clear records r+1 and above, as the model
                    // does next.
                    bitmap.SetSize(r);
                    bitmap.SetSize(size);
                    for (std::size_t i = static_cast<std::size_t>(r) + 1; i < model.size(); ++i) {
                        model[i] = false;
                    }
                    break;
                }
                case 12:  // a run of records, to pass the list's limit
                    // A stride of 2 sets up to 45 separate records in one step.
                    for (std::int32_t i = r; i <= size && i < r + 90; i += 2) {
                        bitmap.SetBit(i);
                        model[static_cast<std::size_t>(i)] = true;
                    }
                    break;
                default:  // a run cleared, leaving records the list no longer holds set
                    for (std::int32_t i = r; i <= size && i < r + 60; ++i) {
                        bitmap.ClearBit(i);
                        model[static_cast<std::size_t>(i)] = false;
                    }
                    break;
            }
            (bitmap.Listed() ? listedSteps : wordSteps) += 1;
            const std::string where = "size " + std::to_string(size) + " step " +
                                      std::to_string(step) + (bitmap.Listed() ? " listed" : "");
            std::int32_t count = 0;
            for (std::size_t i = 1; i < model.size(); ++i) {
                // Every record is compared, not just the count, so a listed and a word form that
                // disagree on any record fail at once.
                ASSERT_EQ(bitmap.GetBit(static_cast<std::int32_t>(i)), model[i])
                    << where << " record " << i;
                count += model[i] ? 1 : 0;
            }
            ASSERT_EQ(bitmap.CountBits(), count) << where;
            for (int probe = 0; probe < 3; ++probe) {
                const std::int32_t start =
                    static_cast<std::int32_t>(random() % static_cast<unsigned>(size + 2));
                const std::int32_t n = static_cast<std::int32_t>(random() % 12) + 1;
                // The expected record starts at start; a found record is always strictly after it,
                // so it differs from start exactly when one is found.
                std::int32_t expectedNext = start;
                for (std::int32_t i = start + 1, seen = 0; i <= size; ++i) {
                    if (model[static_cast<std::size_t>(i)] && ++seen == n) {
                        expectedNext = i;
                        break;
                    }
                }
                std::int32_t expectedPrior = start;
                // The backward scan starts no higher than size, so it never reads beyond the
                // model.
                for (std::int32_t i = std::min(start - 1, size), seen = 0; i >= 1; --i) {
                    if (model[static_cast<std::size_t>(i)] && ++seen == n) {
                        expectedPrior = i;
                        break;
                    }
                }
                std::int32_t next = start;
                EXPECT_EQ(bitmap.FindNext(next, n), expectedNext != start)
                    << where << " next from " << start << " count " << n;
                ASSERT_EQ(next, expectedNext) << where;
                std::int32_t prior = start;
                EXPECT_EQ(bitmap.FindPrior(prior, n), expectedPrior != start)
                    << where << " prior from " << start << " count " << n;
                ASSERT_EQ(prior, expectedPrior) << where;
            }
        }
    }
    // Both ways of answering were exercised.
    EXPECT_GT(listedSteps, 1000);
    EXPECT_GT(wordSteps, 200);
}

}  // namespace
