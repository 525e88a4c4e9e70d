#include "welmo/server/welmo_background_server.hpp"

int main() { return welmo::runServer(); }
