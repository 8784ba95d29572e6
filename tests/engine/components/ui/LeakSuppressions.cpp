// Leak-checker suppressions for allocations that system libraries keep for the life of the
// process (the font configuration cache that Qt loads); our own code gets no suppression.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
