// The least C++ program, "hello" through the C++ streams, linked the same way
// as quorvane: the floor of process start (loader, C and C++ runtimes) for
// run_stats's page-fault comparison.
#include <iostream>

int main() { std::cout << "hello\n"; }
