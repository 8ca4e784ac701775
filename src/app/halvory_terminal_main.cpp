// The console server: build/bin/halvory-terminal [--port N] [--db PATH] [--demo] [--open]
#include "app/console.hpp"

int main(int argc, char** argv) { return qv::app::console_main(argc, argv); }
