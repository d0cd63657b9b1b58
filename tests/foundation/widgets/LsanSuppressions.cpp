// Fontconfig keeps its configuration for the life of the process; LeakSanitizer would report it
// at exit. Built into the widget tests so they pass however ctest passes the environment.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
