// The application-text view of an engine error's context.
#include "engine/components/EngineError.h"

#include "platform/core/Cp1252.h"

namespace engine::components {

// Each of the nine context texts is converted from CP1252 to UTF-8 on its own. Message() is left
// out because it is already UTF-8.
TEngineErrorNames ContextNames(const EKESTRAEngineError& error) {
    using platform::Cp1252ToUtf8;
    // Designated initializers must follow the member order of TEngineErrorNames, Server first and
    // Event last, or the code does not compile.
    return {.Server = Cp1252ToUtf8(error.ContextServer()),
            .User = Cp1252ToUtf8(error.ContextUser()),
            .Database = Cp1252ToUtf8(error.ContextDatabase()),
            .Table = Cp1252ToUtf8(error.ContextTable()),
            .Field = Cp1252ToUtf8(error.ContextField()),
            .Index = Cp1252ToUtf8(error.ContextIndex()),
            .Text = Cp1252ToUtf8(error.ContextText()),
            .Procedure = Cp1252ToUtf8(error.ContextProcedure()),
            .Event = Cp1252ToUtf8(error.ContextEvent())};
}

}  // namespace engine::components
