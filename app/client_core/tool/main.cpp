/*
 * Passes the arguments after the program name to runProfileTool and returns its exit code.
 */
#include <iostream>

#include "app/client_core/tool/profile_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return ostrevane::app::runProfileTool(args, std::cin, std::cout, std::cerr);
}
