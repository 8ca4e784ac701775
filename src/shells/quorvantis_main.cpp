// The desktop shell: build/bin/quorvantis [--data-dir DIR] [--demo] [--smoke-test
// [--public-market-check]] [--report PATH] [--window-test]
#include "shells/desktop.hpp"

int main(int argc, char** argv) { return qv::shells::desktop_main(argc, argv); }
