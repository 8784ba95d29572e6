// The archiver's errors: EQXException under the component's name (see Tolvarek.h). Every step
// of the archiver raises through here, so this file calls nothing of the archiver's own.
#include "zip/QXException.h"
#include "zip/Tolvarek.h"

namespace zipwriter {

void TQXBaseArchiver::RaiseError(int nativeError) const {
    throw EQXException(nativeError, name_);
}

void TQXBaseArchiver::RaiseError(int nativeError, const std::vector<QXFormatArg>& args) const {
    throw EQXException(nativeError, name_, args);
}

}  // namespace zipwriter
