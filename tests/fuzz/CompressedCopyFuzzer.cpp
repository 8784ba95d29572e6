// Fuzz target for the reader of the file layer's stored copies: any bytes as a named copy are
// restored into a file, or refused with the engine's error or a negative code, with every
// handle closed; a copy without the compression marker restores as the bytes it holds. The same
// bytes read as one stored copy inside an open file are read or skipped within their bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FileLayer.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using namespace engine::storage;

TDataEngine& FuzzEngine() {
    static TDataEngine engine;
    return engine;
}

struct TOpenFile {
    TBaseFile* File = nullptr;
    THandleId Id = 0;
};

TOpenFile CreateMemoryFile(std::string_view name, std::string_view bytes) {
    TOpenFile made;
    made.Id = CreateEngineFile(FuzzEngine(), name, {.InMemory = true}, &made.File);
    fuzzfiles::Check(made.Id > 0);
    if (!bytes.empty()) {
        fuzzfiles::Check(
            made.File->Write(made.Id, bytes.data(), static_cast<std::int32_t>(bytes.size())) ==
            static_cast<std::int32_t>(bytes.size()));
    }
    made.File->Seek(made.Id, kSeekFromBeginning, 0);
    return made;
}

void Drop(TOpenFile& file, std::string_view name) {
    CloseEngineFile(FuzzEngine(), file.File, true, file.Id);
    DeleteEngineFile(FuzzEngine(), name, true);
}

std::string ContentOf(TOpenFile& file) {
    std::string bytes(static_cast<std::size_t>(file.File->GetSize()), '\0');
    file.File->Seek(file.Id, kSeekFromBeginning, 0);
    if (!bytes.empty())
        file.File->Read(file.Id, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

// The named copy of the text at the level, as the layer writes it.
std::string StoredCopy(std::string_view text, int level) {
    TOpenFile source = CreateMemoryFile("/mem/seed-source.dat", text);
    fuzzfiles::Check(CopyToNamedFile(FuzzEngine(), *source.File, source.Id, 1, nullptr, level,
                                     "/mem/seed.bak", true) == 0);
    Drop(source, "/mem/seed-source.dat");
    bool readOnly = true;
    bool readOnlyAttribute = false;
    TOpenFile copy;
    copy.Id = OpenEngineFile(FuzzEngine(), "/mem/seed.bak", {.InMemory = true}, readOnly,
                             readOnlyAttribute, &copy.File);
    fuzzfiles::Check(copy.Id > 0);
    const std::string bytes = ContentOf(copy);
    Drop(copy, "/mem/seed.bak");
    return bytes;
}

bool HasCompressionMarker(std::string_view bytes) {
    const TMD5Digest marker = MD5String(kCompressionMarkerText);
    return bytes.size() >= marker.size() &&
           bytes.substr(0, marker.size()) ==
               std::string_view(reinterpret_cast<const char*>(marker.data()), marker.size());
}

// The seeds, made by the code under test.
void WriteSeeds() {
    const std::string text = "Agencia 0001; Agencia 0002; observacao longa. ";
    std::string twoChunks;
    while (twoChunks.size() < static_cast<std::size_t>(kFileChunkSize) + 100) twoChunks += text;
    fuzzfiles::WriteSeed("copy-plain", StoredCopy(text, 0));
    fuzzfiles::WriteSeed("copy-level1", StoredCopy(text, 1));
    fuzzfiles::WriteSeed("copy-two-chunks", StoredCopy(twoChunks, 9));
    fuzzfiles::WriteSeed("copy-empty", StoredCopy("", 6));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TOpenFile copy = CreateMemoryFile("/mem/copy.bak", bytes);
    CloseEngineFile(FuzzEngine(), copy.File, true, copy.Id);

    TOpenFile out = CreateMemoryFile("/mem/out.dat", {});
    std::int32_t code = -1;
    try {
        code =
            CopyFromNamedFile(FuzzEngine(), *out.File, out.Id, 1, nullptr, "/mem/copy.bak", true);
    } catch (const EKESTRAEngineError& error) {
        fuzzfiles::Check(error.ErrorCode() == KESTRA_UNCOMPRESS);
    }
    if (code == 0 && !HasCompressionMarker(bytes)) fuzzfiles::Check(ContentOf(out) == bytes);
    const std::int64_t restored = code == 0 ? out.File->GetSize() : kFileChunkSize + 1;

    // The same bytes read as one stored copy of the restored length, in an open file.
    bool readOnly = false;
    bool readOnlyAttribute = false;
    TOpenFile stream;
    stream.Id = OpenEngineFile(FuzzEngine(), "/mem/copy.bak", {.InMemory = true}, readOnly,
                               readOnlyAttribute, &stream.File);
    fuzzfiles::Check(stream.Id > 0);
    for (bool skip : {false, true}) {
        stream.File->Seek(stream.Id, kSeekFromBeginning, 0);
        try {
            if (skip) {
                SkipStoredCopy(FuzzEngine(), *stream.File, stream.Id, restored);
            } else {
                CopyFromOpenFile(FuzzEngine(), *out.File, out.Id, 1, nullptr, restored,
                                 *stream.File, stream.Id);
            }
        } catch (const EKESTRAEngineError& error) {
            fuzzfiles::Check(error.ErrorCode() == KESTRA_UNCOMPRESS);
        }
    }
    Drop(stream, "/mem/copy.bak");
    Drop(out, "/mem/out.dat");
    fuzzfiles::Check(FuzzEngine().FileRegistry(true).Count() == 0);
    return 0;
}
