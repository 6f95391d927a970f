#pragma once

// Read by LeakSanitizer in the sanitizer build: caches of system libraries that live until the process
// ends, because a test's QApplication is never torn down. Include once per test executable.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libxcb.so\n"
           "leak:libX11.so\n";
}
