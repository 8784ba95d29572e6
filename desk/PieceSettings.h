// Settings of the piece rules that belong to the award's organisation rather than to the code:
// the host texts by which the address rules recognise the video, audio and presentation
// services, and the login and password that the award's jury uses on entered websites.
//
// Each value is read from the settings file (section "Init") at every call, so an administrator
// can change it without a new program; a key that is missing or empty reads as its default, which
// is the value the program always had. Nothing is written back. GUI thread only.
#pragma once

#include <string>

namespace desk {

// The host texts of the address rules, all lower case.
struct TPrefixosDeServicos {
    std::string SlideSharePt = "pt.slideshare";    // the service's Portuguese host label
    std::string SlideShareWww = "www.slideshare";  // the same with "www"
    std::string Vimeo = "vimeo.com/";
    std::string YoutuBe = "youtu.be/";                      // the short-link domain
    std::string YoutubeWatch = "www.youtube.com/watch?v=";  // the main host's watch page
};

// Keys of the settings file.
inline constexpr const char* kChavePrefixoSlideSharePt = "PrefixoSlideSharePt";
inline constexpr const char* kChavePrefixoSlideShareWww = "PrefixoSlideShareWww";
inline constexpr const char* kChavePrefixoVimeo = "PrefixoVimeo";
inline constexpr const char* kChavePrefixoYoutuBe = "PrefixoYoutuBe";
inline constexpr const char* kChavePrefixoYoutubeWatch = "PrefixoYoutubeWatch";
inline constexpr const char* kChaveLoginDosJurados = "LoginDosJurados";
inline constexpr const char* kChaveSenhaDosJurados = "SenhaDosJurados";

inline constexpr const char* kLoginDosJuradosPadrao = "jurados@tesquimo.example";
inline constexpr const char* kSenhaDosJuradosPadrao = "mirtavelba";

// The host texts in force.
TPrefixosDeServicos PrefixosDeServicos();
// The jury's login e-mail address and password that entrants register on a website that asks
// for a login.
std::string LoginDosJurados();
std::string SenhaDosJurados();

}  // namespace desk
