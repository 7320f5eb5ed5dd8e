// lm_server: the trading server.
#include "runtime/server_main.h"

int main(int argc, char** argv) { return lm::ServerMain(argc, argv); }
