// The leak checker and Qt's font configuration, in every test program on Qt (velantrisk_tests
// adds this file to them).
//
// Fontconfig keeps the configuration it reads for the life of the process, and the leak checker
// reports it at the exit. Matching such a report against a suppression runs the symbolizer over
// the whole test program, a third of a second at the end of every test; so the configuration is
// read once, as the application starts, with the checker looking away, and it has nothing to
// report. The suppression stays for what fontconfig may allocate later; our own code gets none.
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELANTRISK_LEAK_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELANTRISK_LEAK_CHECKS 1
#endif

#ifdef VELANTRISK_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

void ReadTheFontConfigurationUnwatched() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    __lsan::ScopedDisabler unwatched;
    QFontDatabase::families();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ReadTheFontConfigurationUnwatched)
#endif
