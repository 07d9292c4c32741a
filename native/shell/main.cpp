/*
 * Program entry point, which hands the arguments to run and never returns.
 */
#include "shell/run.h"

int main(int argc, char** argv) { velmo::shell::run(argc, argv); }
