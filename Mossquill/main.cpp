#include "App/Program.h"

int main(int argc, char** argv) {
  return Mossquill::Program::Main(argc, argv);
}
