// TStringList: an indexed list of text lines, each with an associated integer object.
//
// Lines are UTF-8 application text unless a derived list says otherwise. Comparisons go
// through the virtual CompareStrings: case-sensitive lists compare bytes; case-insensitive ones
// (the default) fold letters with the fixed CP1252 case table and compare code points, so the
// order never depends on the process locale. A sorted list keeps its order on every insertion
// and refuses Insert, SetString and Exchange (EStringListError); Duplicates decides what Add
// does with an equal line. Text joins the lines with CR LF after each one; SetText splits at
// CR LF, LF or CR. OnChange fires after each change, or once at the end of the outermost
// BeginUpdate/EndUpdate bracket when anything changed inside it. Indexes out of range raise
// EStringListError. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"

namespace platform {

class EStringListError : public Exception {
  public:
    using Exception::Exception;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Compares two UTF-8 texts without regard to letter case: letters fold through the fixed CP1252
// case table, then code points compare (never the process locale). < 0, 0 or > 0.
int CompareText(std::string_view a, std::string_view b);
inline bool SameText(std::string_view a, std::string_view b) {
    return CompareText(a, b) == 0;
}
// A hash of the text with its letters folded as CompareText folds them: texts that CompareText
// finds equal hash alike, so a table of names can be searched without regard to letter case.
std::uint64_t FoldedTextHash(std::string_view text);

class TStringList {
  public:
    using TNotifyEvent = std::function<void(TStringList&)>;
    using TCompare = std::function<int(std::string_view, std::string_view)>;

    TStringList() = default;
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);
    virtual ~TStringList() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Strings(int index) const;
    const std::string& operator[](int index) const { return Strings(index); }
    void SetString(int index, std::string text);
    std::intptr_t Objects(int index) const;
    void SetObject(int index, std::intptr_t object);

    // Add answers the index of the line (for a sorted list that ignores duplicates, the index of
    // the equal line already there).
    int Add(std::string text);
    int AddObject(std::string text, std::intptr_t object);
    void AddStrings(const TStringList& other);
    void Insert(int index, std::string text);
    void InsertObject(int index, std::string text, std::intptr_t object);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    // Copies lines and objects (not the options or the handler).
    void Assign(const TStringList& other);

    // The index of the first equal line, or -1.
    int IndexOf(std::string_view text) const;
    // Binary search of a sorted list: true when found; index is the equal line (the first one
    // when duplicates are accepted) or the insertion point.
    virtual bool Find(std::string_view text, int& index) const;
    virtual void Sort();
    void CustomSort(const TCompare& compare);

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool caseSensitive);

    std::string Text() const;
    void SetText(std::string_view text);

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    TNotifyEvent OnChange;

  protected:
    // < 0, 0, > 0 as a sorts before, equal to, after b under the list's case rule.
    virtual int CompareStrings(std::string_view a, std::string_view b) const;
    void Changed();
    void InsertItem(int index, std::string text, std::intptr_t object);

  private:
    struct Item {
        std::string text;
        std::intptr_t object = 0;
    };
    void CheckIndex(int index) const;
    void CheckNotSorted() const;
    void SortWith(const TCompare& compare);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
};

}  // namespace platform
