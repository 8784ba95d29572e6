// Saved-report copy and join, and the temporary files of a print (see ArquivosQRP.h).
#include "outputs/ArquivosQRP.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/FileIo.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "platform/report/ReportPages.h"

namespace outputs {

using platform::report::TPageList;

// Loads the whole source, then copies pages by their 1-based index. With first 0 the test passes
// for each page; otherwise only indexes inside first..last pass. E.g. a 5-page source with first 2
// and last 9 copies pages 2 to 5.
bool CopiaPaginasQRP(const std::string& source, const std::string& target, int first, int last) {
    TPageList origem;
    origem.LoadFromFile(source);
    TPageList copia;
    copia.SetTitle(origem.Title());
    for (int i = 1; i <= origem.PageCount(); ++i)
        if (first == 0 || (i >= first && i <= last)) copia.AddPage(origem.GetPage(i));
    copia.SaveToFile(target);
    return true;
}

int JuntaArquivosQRP(const std::string& target, const platform::TStringList* list) {
    int result = 0;
    // The checks do not stop early: each one overwrites result, so an empty target with a null
    // list gives -2.
    if (target.empty()) result = -1;
    if (list == nullptr)
        result = -2;
    else if (list->Count() == 0)
        result = -3;
    if (result != 0) return result;

    TPageList juntas;
    TPageList arquivo;
    for (int i = 0; i < list->Count(); ++i) {
        // One page list serves every file, so it is cleared before each load to keep the earlier
        // files' pages out.
        arquivo.Clear();
        arquivo.LoadFromFile((*list)[i]);
        if (i == 0) juntas.SetTitle(arquivo.Title());
        for (int page = 1; page <= arquivo.PageCount(); ++page)
            juntas.AddPage(arquivo.GetPage(page));
    }
    juntas.SaveToFile(target);
    return 0;
}

TArquivoTemporario::TArquivoTemporario() {
    const std::string pasta = platform::PrivateTempFolder();
    if (pasta.empty())
        throw platform::EFCreateError(
            "Cannot create a temporary file: no private temporary folder");
    std::vector<char> nome(pasta.begin(), pasta.end());
    for (char c : std::string("QRPXXXXXX")) nome.push_back(c);
    nome.push_back('\0');
    // mkstemp's variant that also sets close-on-exec.
    const int fd = ::mkostemp(nome.data(), O_CLOEXEC);
    if (fd < 0)
        throw platform::EFCreateError("Cannot create a temporary file in \"" + pasta + "\". " +
                                      std::strerror(errno));
    ::close(fd);
    nome_ = nome.data();
}

TArquivoTemporario::~TArquivoTemporario() {
    if (!nome_.empty()) ::unlink(nome_.c_str());
}

}  // namespace outputs
