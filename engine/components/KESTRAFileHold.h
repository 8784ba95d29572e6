// Holds files of a database folder exclusively, with the share mode every open of the engine
// honours: while the hold lasts no session of any process opens, creates, deletes or renames
// them, and a hold is refused while any session holds one of them open.
//
// For a program that replaces table files by name (a restore of a backup): it holds every file
// it replaces for the whole exchange, so another program neither keeps writing into a file that
// was moved aside nor opens half of a table that is being exchanged.
//
// Guarantees:
// - Hold takes one file or nothing; a refused or failed hold leaves the others held.
// - Every held file is given back when the object goes (or at Release).
// - A name moved or removed while held keeps its hold on the file itself (not the name).
//
// The caller guarantees: one thread uses the object.
#pragma once

#include <string>
#include <vector>

namespace engine::components {

class TKESTRAFileHold {
  public:
    TKESTRAFileHold() = default;
    ~TKESTRAFileHold() { Release(); }
    TKESTRAFileHold(const TKESTRAFileHold&) = delete;
    TKESTRAFileHold& operator=(const TKESTRAFileHold&) = delete;

    // Holds the file (a native path) exclusively: 0, or the errno of the refusal (EACCES while
    // any open holds it, ENOENT when it does not exist).
    int Hold(const std::string& path);
    // Gives back every held file.
    void Release() noexcept;
    std::size_t Count() const noexcept { return handles_.size(); }

  private:
    std::vector<int> handles_;
};

}  // namespace engine::components
