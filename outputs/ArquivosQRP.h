// Saved-report files (the report layer's page-list format) as the printing from the preview uses
// them: copying a range of pages into a new file, joining files one after the other, and the
// temporary files that hold them while one print runs.
//
// Guarantees: a target is written whole or not at all (the page list's save goes through a
// temporary name); a file that cannot be read raises the report layer's file errors and writes
// nothing. A temporary file is made with mkstemp in the user's private temporary folder (mode
// 0700), so its name cannot be taken or linked by another user, and it is deleted when its
// object goes, on every path, also when an error unwinds the print.
// The caller guarantees: GUI thread (pictures are decoded on load).
#pragma once

#include <string>

namespace platform {
class TStringList;
}

namespace outputs {

// Writes into target the pages first to last (1-based, inclusive) of the source, or all pages
// when first is 0; a range outside the source copies no page. The title is the source's.
// Always true; file errors are raised.
bool CopiaPaginasQRP(const std::string& source, const std::string& target, int first, int last);

// Writes into target every page of every file of the list, in list order, under the first
// file's title. 0 when written; otherwise nothing is written and the result is the last that
// applies of -1 (empty target name), -2 (no list) and -3 (empty list).
int JuntaArquivosQRP(const std::string& target, const platform::TStringList* list);

// An empty file of its own, made in the private temporary folder with the prefix "QRP", deleted
// with the object (platform::EFCreateError when it cannot be made).
class TArquivoTemporario {
  public:
    TArquivoTemporario();
    ~TArquivoTemporario();
    TArquivoTemporario(const TArquivoTemporario&) = delete;
    TArquivoTemporario& operator=(const TArquivoTemporario&) = delete;

    const std::string& Nome() const { return nome_; }

  private:
    std::string nome_;
};

}  // namespace outputs
