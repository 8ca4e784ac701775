// Carries the shared precompiled header (see the top CMakeLists.txt).
