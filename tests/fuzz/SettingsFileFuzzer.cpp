// Fuzz target for the settings file reader: any bytes as a settings file are read without
// reading outside them, and a value written under a section and key reads back as written,
// or the write is refused with the platform's exception and the file is left as it was.
//
// The input's first line names the section, its second line the key; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/ui/IniFile.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

// Cuts the text before the first line break off the front of rest.
std::string_view TakeLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

constexpr std::string_view kSeeds[] = {
    "Geral\nPasta\n; settings of the desk\n[Geral]\nPasta = \"/home/desk/pecas\"\nIdioma=pt\n"
    "\n[Janela]\nLargura=800\n",
    "janela\nALTURA\n[Janela]\r\nLargura=800\r\n[janela]\r\nAltura=600\r\n",
    "Nova\nChave\nsem secao=1\n[]\n=vazio\n[Geral\nx=\"\n",
};

// The seeds, made by the code under test.
void WriteSeeds() {
    int n = 0;
    for (std::string_view seed : kSeeds)
        fuzzfiles::WriteSeed("settings-" + std::to_string(++n), seed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string section(TakeLine(rest));
    const std::string key(TakeLine(rest));
    const std::string path = fuzzfiles::ScratchFolder() + "/settings.ini";
    fuzzfiles::WriteFile(path, rest);

    platform::ui::TIniFile file(path);
    const std::string value = file.ReadString(section, key, "default");
    fuzzfiles::Check(value.size() <= rest.size() || value == "default");
    file.ReadString("Geral", "Pasta", {});
    try {
        file.WriteString(section, key, "written value");
    } catch (const platform::Exception&) {
        fuzzfiles::Check(fuzzfiles::ReadFile(path) == rest);
        return 0;
    }
    fuzzfiles::Check(file.ReadString(section, key, {}) == "written value");
    return 0;
}
