/*
 * Sets Check::Run as the self-check step, then returns Program::Main's result for the command
 * line.
 */
#include "App/Program.h"
#include "Check/Check.h"

int main(int argc, char** argv) {
  Mossquill::Program::Steps().SelfCheck = &Mossquill::Check::Run;
  return Mossquill::Program::Main(argc, argv);
}
