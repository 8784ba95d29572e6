// Settings of the piece rules (see PieceSettings.h).
#include "desk/PieceSettings.h"

#include <string_view>

#include "desk/AppState.h"

namespace desk {

namespace {

// A missing key and an empty value both give the default, so a setting cannot be made empty. For
// example, "PrefixoVimeo=" reads as "vimeo.com/".
std::string Setting(std::string_view key, std::string_view defaultValue) {
    std::string value = LeIni(kSecaoIni, key);
    return value.empty() ? std::string(defaultValue) : value;
}

}  // namespace

TPrefixosDeServicos PrefixosDeServicos() {
    // The defaults come from the struct's member initialisers, so each default text is written in
    // one place.
    const TPrefixosDeServicos defaults;
    TPrefixosDeServicos p;
    p.SlideSharePt = Setting(kChavePrefixoSlideSharePt, defaults.SlideSharePt);
    p.SlideShareWww = Setting(kChavePrefixoSlideShareWww, defaults.SlideShareWww);
    p.Vimeo = Setting(kChavePrefixoVimeo, defaults.Vimeo);
    p.YoutuBe = Setting(kChavePrefixoYoutuBe, defaults.YoutuBe);
    p.YoutubeWatch = Setting(kChavePrefixoYoutubeWatch, defaults.YoutubeWatch);
    return p;
}

std::string LoginDosJurados() {
    return Setting(kChaveLoginDosJurados, kLoginDosJuradosPadrao);
}

std::string SenhaDosJurados() {
    return Setting(kChaveSenhaDosJurados, kSenhaDosJuradosPadrao);
}

}  // namespace desk
