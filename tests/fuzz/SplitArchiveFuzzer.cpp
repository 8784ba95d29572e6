// Fuzz target for split zip archives: an archive of two volumes ("partes.z01" of 64 KiB and the
// last one, "partes.zip", which holds the central directory), split by the archiver itself, has
// one of its volumes replaced by the input; the archive is then opened for listing (the way an
// existing multi-volume archive opens) and every item's name read, or it is refused with the
// archiver's exception (the sound volumes list both files). Opening never writes: both volumes are left byte for byte as they were.
// Never a read past a volume, a hang or an allocation the volumes' sizes do not justify.
//
// The input's first byte picks the volume (even: the last, odd: the first); the rest is its
// content.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "tests/fuzz/FuzzFiles.h"
#include "zip/Tolvarek.h"

namespace {

using zipwriter::TTolvarek;

struct TVolumes {
    std::string Folder;
    std::string Names[2];  // the last volume, the first
    std::string Sound[2];
};

// Bytes that do not compress, from a small generator, so that the archive needs two volumes.
std::string Noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2022;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

TVolumes& Volumes() {
    static TVolumes* volumes = [] {
        auto* made = new TVolumes;
        made->Folder = fuzzfiles::ScratchFolder() + "/split";
        const std::string sources = made->Folder + "/fontes";
        std::filesystem::create_directories(sources);
        fuzzfiles::WriteFile(sources + "/ruido.bin", Noise(70000));
        fuzzfiles::WriteFile(sources + "/tabela.txt", "CodAgencia;Nome\n1;Centro\n2;Norte\n");
        const std::string archive = made->Folder + "/partes.zip";
        {
            TTolvarek archiver;
            archiver.FileName = archive;
            archiver.BaseDir = sources;
            archiver.SetSpanningMode(zipwriter::TQXSpanningMode::smSplitting);
            archiver.SpanningOptions.VolumeSize = zipwriter::TQXVolumeSize::vsCustom;
            archiver.SpanningOptions.SetCustomVolumeSize(
                zipwriter::TQXSpanningOptions::kMinCustomVolumeSize);
            archiver.OpenArchive(zipwriter::kCreateMode);
            archiver.AddFiles("*.*");
            archiver.CloseArchiveFile();
        }
        made->Names[0] = archive;
        made->Names[1] = made->Folder + "/partes.z01";
        for (int i = 0; i < 2; ++i) made->Sound[i] = fuzzfiles::ReadFile(made->Names[i]);
        fuzzfiles::Check(!made->Sound[1].empty());
        return made;
    }();
    return *volumes;
}

void WriteSeeds() {
    TVolumes& volumes = Volumes();
    fuzzfiles::WriteSeed("split-last-volume", std::string(1, '\0') + volumes.Sound[0]);
    fuzzfiles::WriteSeed("split-first-volume", std::string(1, '\1') + volumes.Sound[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size == 0) return 0;
    TVolumes& volumes = Volumes();
    const int damaged = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzfiles::WriteFile(volumes.Names[damaged], bytes);
    fuzzfiles::WriteFile(volumes.Names[1 - damaged], volumes.Sound[1 - damaged]);
    // The sound volumes list both files.
    const bool sound = bytes == volumes.Sound[damaged];
    try {
        TTolvarek reader;
        reader.FileName = volumes.Names[0];
        reader.SetSpanningMode(zipwriter::TQXSpanningMode::smSplitting);
        reader.OpenArchive(zipwriter::kOpenReadOnly);
        for (std::int32_t i = 0; i < reader.ItemCount(); ++i)
            fuzzfiles::Check(reader.DirManager()->Directory.ItemAt(i).StoredName.size() <
                             std::size_t{1} << 16);
        fuzzfiles::Check(!sound || reader.ItemCount() == 2);
    } catch (const platform::Exception&) {
        fuzzfiles::Check(!sound);
    }
    fuzzfiles::Check(fuzzfiles::ReadFile(volumes.Names[damaged]) == bytes);
    fuzzfiles::Check(fuzzfiles::ReadFile(volumes.Names[1 - damaged]) == volumes.Sound[1 - damaged]);
    return 0;
}
