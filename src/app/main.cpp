// vorn_access: the console program, the server (serve) and the service host (service).
#include "app/commands.h"

int main(int argc, char** argv) { return vorn::app::program_main(argc, argv); }
