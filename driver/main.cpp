#include <cstdio>

#include "driver/command_line.h"

int main(int argc, char** argv) { return convsim::run_command_line(argc, argv, stdin, stdout, stderr); }
